// Wildcard matching of UTF-8 names, with the DOS-style private-use wildcards.
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "hbxutil.h"

namespace {

constexpr uint32_t kDot = '.';

enum class Kind { Literal, Any, Star, DosQuestion, DosStar, DosDot, NoExtension };

struct Element {
    Kind kind;
    uint32_t ch;  // for Literal
};

Kind KindOf(uint32_t ch) {
    switch (ch) {
        case '?':
            return Kind::Any;
        case '*':
            return Kind::Star;
        case 0xEFA3BB:
            return Kind::DosQuestion;
        case 0xEFA3BC:
            return Kind::DosStar;
        case 0xEFA3BD:
            return Kind::DosDot;
        case 0xEFA3BE:
            return Kind::NoExtension;
        default:
            return Kind::Literal;
    }
}

constexpr uint32_t kEscape = 0xEFA3BF;

std::vector<Element> ParsePattern(const char *pattern) {
    std::vector<Element> elements;
    while (uint32_t ch = GetNextCharFromUTF8String(&pattern)) {
        if (ch == kEscape) {
            ch = GetNextCharFromUTF8String(&pattern);
            if (ch == 0) break;  // a trailing escape is ignored
            elements.push_back({Kind::Literal, ch});
        } else {
            elements.push_back({KindOf(ch), ch});
        }
    }
    return elements;
}

std::vector<uint32_t> SplitName(const char *name) {
    std::vector<uint32_t> chars;
    while (uint32_t ch = GetNextCharFromUTF8String(&name)) chars.push_back(ch);
    return chars;
}

// The inventory's extension rule: text after the last dot that is not the
// first character, 1 to 31 bytes long. Kept identical so that the
// "no extension" listing shows exactly the files tallied without one.
bool HasExtension(const char *name) {
    const char *dot = std::strrchr(name, '.');
    if (dot == nullptr || dot == name) return false;
    const size_t length = std::strlen(dot + 1);
    return length >= 1 && length <= 31;
}

// Dynamic programming over pattern suffixes: next[n] tells whether the
// elements after e match name[n..], cur[n] whether e and those after it do.
// Two rows of the name's length keep it linear in memory and O(P*N) in time,
// whatever the number of stars.
bool Match(const std::vector<Element> &pattern, const std::vector<uint32_t> &name,
           bool hasExtension) {
    const size_t count = name.size();
    size_t lastDot = count;  // count: the name has no dot
    for (size_t i = 0; i < count; ++i)
        if (name[i] == kDot) lastDot = i;

    std::vector<char> next(count + 1, 0), cur(count + 1, 0);
    next[count] = 1;
    for (size_t e = pattern.size(); e-- > 0;) {
        const Element &el = pattern[e];
        for (size_t n = count + 1; n-- > 0;) {
            const bool more = n < count;
            bool ok = false;
            switch (el.kind) {
                case Kind::Literal:
                    ok = more && name[n] == el.ch && next[n + 1];
                    break;
                case Kind::Any:
                    ok = more && next[n + 1];
                    break;
                case Kind::Star:
                    ok = next[n] || (more && cur[n + 1]);
                    break;
                case Kind::DosQuestion:
                    ok = (more && name[n] != kDot && next[n + 1]) ||
                         ((!more || name[n] == kDot) && next[n]);
                    break;
                case Kind::DosStar:
                    ok = next[n] || (more && n != lastDot && cur[n + 1]);
                    break;
                case Kind::DosDot:
                    ok = (more && name[n] == kDot && next[n + 1]) || (!more && next[n]);
                    break;
                case Kind::NoExtension:
                    ok = !hasExtension && next[count];
                    break;
            }
            cur[n] = ok;
        }
        next.swap(cur);
    }
    return next[0];
}

}  // namespace

extern "C" int WildMatchUTF8(const char *pattern, const char *name) {
    if (pattern == nullptr || name == nullptr) return EINVAL;
    try {
        return Match(ParsePattern(pattern), SplitName(name), HasExtension(name)) ? 0 : 1;
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
}
