// The tolerant XML scanner, the flat token readers, number conversions and
// the parm entry reader. Every search is bounded by the last byte it is given.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "xml.h"

namespace {

constexpr std::string_view kCDataStart = "<![CDATA[";
constexpr std::string_view kCDataEnd = "]]>";

// Bytes left in [p, last]; 0 when p is past last.
size_t Left(const char *p, const char *last) {
    return p && last && p <= last ? static_cast<size_t>(last - p) + 1 : 0;
}

bool StartsWith(const char *p, const char *last, std::string_view text) {
    return Left(p, last) >= text.size() && std::memcmp(p, text.data(), text.size()) == 0;
}

bool EndsName(char c) {
    return XML_isWhiteSpace(c) || c == '/' || c == '>';
}

// p at "<": does a start tag of exactly name begin here?
bool IsStartTagOf(const char *p, const char *last, std::string_view name) {
    return StartsWith(p + 1, last, name) && Left(p + 1 + name.size(), last) > 0 &&
           EndsName(p[1 + name.size()]);
}

// The ">" that ends the tag whose text starts at p; quoted values may hold ">".
char *EndOfTag(char *p, char *last) {
    char quote = 0;
    for (; p <= last; ++p) {
        if (quote) {
            if (*p == quote) quote = 0;
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if (*p == '>') {
            return p;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" int XML_isWhiteSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

extern "C" char *XML_skipWhiteSpace(const char *p, const char *last) {
    while (p <= last && XML_isWhiteSpace(*p)) ++p;
    return const_cast<char *>(p);
}

extern "C" char *XML_findEndOfNonWhiteSpace(const char *p, const char *last) {
    while (p <= last && !XML_isWhiteSpace(*p)) ++p;
    return const_cast<char *>(p);
}

static char *FindText(const char *p, const char *last, std::string_view text) {
    for (; Left(p, last) >= text.size(); ++p)
        if (std::memcmp(p, text.data(), text.size()) == 0) return const_cast<char *>(p);
    return nullptr;
}

extern "C" char *XML_findStartCDATA(const char *p, const char *last) {
    return FindText(p, last, kCDataStart);
}

extern "C" char *XML_findEndCDATA(const char *p, const char *last) {
    return FindText(p, last, kCDataEnd);
}

extern "C" char *XML_skipCDATA(const char *p, const char *last) {
    if (!StartsWith(p, last, kCDataStart)) return const_cast<char *>(p);
    char *end = XML_findEndCDATA(p + kCDataStart.size(), last);
    return end ? end + kCDataEnd.size() : nullptr;
}

// Finds the next start tag in [p, last] (of exactly name, or of any name when
// name is empty), passing over CDATA, comments, declarations and end tags.
static char *NextStartTag(char *p, char *last, std::string_view name) {
    while (p <= last) {
        if (*p != '<') {
            ++p;
            continue;
        }
        if (StartsWith(p, last, kCDataStart)) {
            p = XML_skipCDATA(p, last);
            if (!p) return nullptr;
            continue;
        }
        if (Left(p, last) < 2) return nullptr;
        char next = p[1];
        if (next == '/' || next == '?' || next == '!' || EndsName(next)) {
            ++p;
            continue;
        }
        if (name.empty() || IsStartTagOf(p, last, name)) return p;
        ++p;
    }
    return nullptr;
}

extern "C" int XML_FindEndOfElement(const char *name, int nameLength, char *afterName, char *last,
                                    XML_ELEMENT *record) {
    if (!name || nameLength <= 0 || !afterName || !last || !record || afterName > last + 1)
        return XML_RANGE_ERROR;
    const std::string_view tag(name, static_cast<size_t>(nameLength));
    char *tagEnd = EndOfTag(afterName, last);
    if (!tagEnd) return XML_NOT_FOUND;
    record->startTagEnd = tagEnd;
    record->value = record->valueEnd = nullptr;
    record->valueLength = 0;
    if (tagEnd > afterName && tagEnd[-1] == '/') {
        record->content = nullptr;
        record->contentEnd = nullptr;
        record->contentLength = 0;
        record->end = tagEnd + 1;
        return XML_FOUND;
    }
    // First find the end, so a malformed element leaves the buffer untouched.
    char *content = tagEnd + 1;
    char *p = content;
    char *endTag = nullptr;
    int depth = 1;
    while (p <= last) {
        if (*p != '<') {
            ++p;
            continue;
        }
        if (StartsWith(p, last, kCDataStart)) {
            p = XML_skipCDATA(p, last);
            if (!p) return XML_NOT_FOUND;
        } else if (IsStartTagOf(p, last, tag)) {
            char *inner = EndOfTag(p + 1 + tag.size(), last);
            if (!inner) return XML_NOT_FOUND;
            if (inner[-1] != '/') ++depth;
            p = inner + 1;
        } else if (Left(p, last) > 1 && p[1] == '/' && StartsWith(p + 2, last, tag)) {
            char *q = XML_skipWhiteSpace(p + 2 + tag.size(), last);
            if (q > last) return XML_NOT_FOUND;
            if (*q != '>') {
                ++p;
                continue;
            }
            if (--depth == 0) {
                endTag = p;
                record->end = q + 1;
                break;
            }
            p = q + 1;
        } else {
            ++p;
        }
    }
    if (!endTag) return XML_NOT_FOUND;
    // Unwrap CDATA sections in place; the content only ever shrinks.
    char *write = content;
    for (char *read = content; read < endTag;) {
        if (StartsWith(read, endTag - 1, kCDataStart)) {
            char *body = read + kCDataStart.size();
            char *close = XML_findEndCDATA(body, endTag - 1);
            if (!close) {  // a marker inside a nested tag's attribute: keep it as text
                *write++ = *read++;
                continue;
            }
            size_t n = static_cast<size_t>(close - body);
            std::memmove(write, body, n);
            write += n;
            read = close + kCDataEnd.size();
        } else {
            *write++ = *read++;
        }
    }
    record->content = content;
    record->contentLength = static_cast<int>(write - content);
    record->contentEnd = write - 1;
    return XML_FOUND;
}

extern "C" int XML_GetTagElement(const char *name, char *first, char *last, XML_ELEMENT *record) {
    if (!name || !*name || !first || !last || first > last || !record) return XML_RANGE_ERROR;
    const std::string_view tag(name);
    char *start = NextStartTag(first, last, tag);
    if (!start) return XML_NOT_FOUND;
    record->tagName = start + 1;
    return XML_FindEndOfElement(name, static_cast<int>(tag.size()), start + 1 + tag.size(), last,
                                record);
}

extern "C" int XML_GetNextTag(char *first, char *last, XML_ELEMENT *record, char **name,
                              int *nameLength) {
    if (!first || !last || first > last || !record || !name || !nameLength) return XML_RANGE_ERROR;
    char *start = NextStartTag(first, last, {});
    if (!start) return XML_NOT_FOUND;
    char *n = start + 1;
    char *e = n;
    while (e <= last && !EndsName(*e)) ++e;
    if (e > last) return XML_NOT_FOUND;
    *name = n;
    *nameLength = static_cast<int>(e - n);
    record->tagName = n;
    return XML_FindEndOfElement(n, *nameLength, e, last, record);
}

extern "C" int XML_ForwardFindTag(const char *name, int nameLength, char *first, char *last,
                                  char **position) {
    if (!name || nameLength <= 0 || !first || !last || first > last || !position)
        return XML_RANGE_ERROR;
    const std::string_view tag(name, static_cast<size_t>(nameLength));
    for (char *p = first; p <= last;) {
        if (StartsWith(p, last, kCDataStart)) {
            p = XML_skipCDATA(p, last);
            if (!p) return XML_NOT_FOUND;
            continue;
        }
        if (*p == '<' && StartsWith(p + 1, last, tag) && Left(p + 1 + tag.size(), last) > 0 &&
            p[1 + tag.size()] == '>') {
            *position = p;
            return XML_FOUND;
        }
        ++p;
    }
    return XML_NOT_FOUND;
}

extern "C" int XML_BackwardFindEndTag(const char *name, char *last, char *first, char **position) {
    if (!name || !*name || !first || !last || first > last || !position) return XML_RANGE_ERROR;
    const size_t n = std::strlen(name);
    const size_t whole = n + 3;  // "</" name ">"
    if (Left(first, last) < whole) return XML_NOT_FOUND;
    for (char *p = last - (whole - 1);; --p) {
        if (p[0] == '<' && p[1] == '/' && std::memcmp(p + 2, name, n) == 0 && p[2 + n] == '>') {
            *position = p;
            return XML_FOUND;
        }
        if (p == first) break;
    }
    return XML_NOT_FOUND;
}

extern "C" int XML_GetTagAttribute(const char *name, XML_ELEMENT *record) {
    if (!name || !*name || !record || !record->tagName || !record->startTagEnd)
        return XML_RANGE_ERROR;
    const std::string_view wanted(name);
    char *last = record->startTagEnd - 1;
    char *p = record->tagName;
    while (p <= last && !EndsName(*p)) ++p;  // the element's own name
    for (;;) {
        p = XML_skipWhiteSpace(p, last);
        if (p > last || *p == '/') return XML_NOT_FOUND;
        char *attr = p;
        while (p <= last && !XML_isWhiteSpace(*p) && *p != '=' && *p != '/') ++p;
        std::string_view attrName(attr, static_cast<size_t>(p - attr));
        p = XML_skipWhiteSpace(p, last);
        if (p > last || *p != '=') return XML_NOT_FOUND;
        p = XML_skipWhiteSpace(p + 1, last);
        if (p > last || (*p != '"' && *p != '\'')) return XML_NOT_FOUND;
        char quote = *p++;
        char *value = p;
        while (p <= last && *p != quote) ++p;
        if (p > last) return XML_NOT_FOUND;
        if (attrName == wanted) {
            record->value = value;
            record->valueLength = static_cast<int>(p - value);
            record->valueEnd = p - 1;
            return XML_FOUND;
        }
        ++p;
    }
}

extern "C" char *XML_getdata(char *buffer, int length, const char *name, int *valueLength) {
    if (!buffer || length <= 0 || !name || !valueLength) return nullptr;
    XML_ELEMENT element{};
    if (XML_GetTagElement(name, buffer, buffer + length - 1, &element) != XML_FOUND) return nullptr;
    *valueLength = element.contentLength;
    return element.content ? element.content : element.startTagEnd + 1;
}

// ---------------------------------------------------------------------------
// Flat token scanning
// ---------------------------------------------------------------------------

namespace {

// From *offset in text[0, end): the next tag equal to name; returns the
// position after its ">" or -1.
int FindTagText(const char *name, int *offset, int end, const char *text) {
    if (!name || !offset || !text || *offset < 0 || end <= 0) return -1;
    const std::string_view wanted(name);
    for (int p = *offset; p < end; ++p) {
        if (text[p] != '<') continue;
        const void *close = std::memchr(text + p + 1, '>', static_cast<size_t>(end - p - 1));
        if (!close) return -1;
        int c = static_cast<int>(static_cast<const char *>(close) - text);
        if (std::string_view(text + p + 1, static_cast<size_t>(c - p - 1)) == wanted) return c + 1;
    }
    return -1;
}

char *CopyOut(const char *from, int length, char *out, int outSize) {
    if (!out || outSize <= 0 || length >= outSize) return nullptr;
    std::memcpy(out, from, static_cast<size_t>(length));
    out[length] = '\0';
    return out;
}

}  // namespace

extern "C" const char *FindNextTokenBetween(const char *name, int *offset, int end,
                                            const char *text, int *valueLength) {
    int after = FindTagText(name, offset, end, text);
    if (after < 0 || !valueLength) return nullptr;
    int stop = after;
    while (stop < end && text[stop] != '<') ++stop;
    *valueLength = stop - after;
    *offset = stop;
    return text + after;
}

extern "C" const char *FindNextTokenValuePtr(const char *name, int *offset, int length,
                                             const char *text, int *valueLength) {
    return FindNextTokenBetween(name, offset, length, text, valueLength);
}

extern "C" char *FindNextTokenValue(const char *name, int *offset, int length, const char *text,
                                    char *out, int outSize) {
    if (!offset) return nullptr;
    int at = *offset, n = 0;
    const char *value = FindNextTokenBetween(name, &at, length, text, &n);
    if (!value || !CopyOut(value, n, out, outSize)) return nullptr;
    *offset = at;
    return out;
}

extern "C" char *FindNextToken(const char *name, int *offset, int length, const char *text,
                               char *out, int outSize) {
    int after = FindTagText(name, offset, length, text);
    if (after < 0 || !CopyOut(name, static_cast<int>(std::strlen(name)), out, outSize))
        return nullptr;
    *offset = after;
    return out;
}

extern "C" const char *FindResultValue(const char *name, int mode, int *offset, int length,
                                       const char *text, char *out, int outSize) {
    if (!name || !offset || !text || *offset < 0 || (mode != 1 && mode != 2)) return nullptr;
    const std::string_view wanted(name);
    bool inTag = false;
    for (int p = *offset; p < length; ++p) {
        if (text[p] == '<') inTag = true;
        if (text[p] == '>') inTag = false;
        if (!inTag || text[p] != '"') continue;
        const void *q = std::memchr(text + p + 1, '"', static_cast<size_t>(length - p - 1));
        if (!q) return nullptr;
        int close = static_cast<int>(static_cast<const char *>(q) - text);
        if (std::string_view(text + p + 1, static_cast<size_t>(close - p - 1)) != wanted) {
            p = close;
            continue;
        }
        if (mode == 2) {
            *offset = close + 1;
            return text + p + 1;
        }
        // The next quoted value after the word, still inside the tag.
        int v = close + 1;
        while (v < length && text[v] != '"' && text[v] != '>') ++v;
        if (v >= length || text[v] != '"') return nullptr;
        const void *e = std::memchr(text + v + 1, '"', static_cast<size_t>(length - v - 1));
        if (!e) return nullptr;
        int valueEnd = static_cast<int>(static_cast<const char *>(e) - text);
        if (!CopyOut(text + v + 1, valueEnd - v - 1, out, outSize)) return nullptr;
        *offset = valueEnd + 1;
        return out;
    }
    return nullptr;
}

extern "C" int CheckForError(int length, const char *text, char *message, int messageSize) {
    if (!text || length <= 0 || !message || messageSize <= 0) return 0;
    message[0] = '\0';
    const std::string_view reply(text, static_cast<size_t>(length));
    auto Between = [&](std::string_view open, size_t from) -> std::string_view {
        size_t a = reply.find(open, from);
        if (a == std::string_view::npos) return {};
        a = reply.find('>', a + open.size());
        if (a == std::string_view::npos) return {};
        size_t b = reply.find('<', a + 1);
        return reply.substr(a + 1, b == std::string_view::npos ? b : b - a - 1);
    };
    auto Append = [&](std::string_view piece) {
        size_t used = std::strlen(message);
        size_t n = std::min(piece.size(), static_cast<size_t>(messageSize) - 1 - used);
        if (n > 0) std::memcpy(message + used, piece.data(), n);  // an empty piece has no data
        message[used + n] = '\0';
    };
    constexpr std::string_view kResult = "result value=";
    if (size_t at = reply.find(kResult); at != std::string_view::npos) {
        size_t v = at + kResult.size();
        if (v < reply.size() && (reply[v] == '"' || reply[v] == '\'')) ++v;
        size_t e = v;
        while (e < reply.size() && reply[e] != '"' && reply[e] != '\'' && reply[e] != '>' &&
               !XML_isWhiteSpace(reply[e]))
            ++e;
        std::string_view number = reply.substr(v, e - v);
        if (!number.empty() && number != "0") {
            Append(number);
            Append(" ");
            Append(Between("<description", e));
            long code = std::strtol(std::string(number).c_str(), nullptr, 10);
            return code != 0 ? static_cast<int>(code) : EIO;
        }
    }
    if (size_t at = reply.find("<writeResult"); at != std::string_view::npos) {
        if (reply.find("<error", at) != std::string_view::npos) {
            Append(Between("<error", at));
            return EOPNOTSUPP;  // 95
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

namespace {

// The run to convert, terminated in a local buffer. 0, 22 or 2.
int TakeRun(const char *first, const char *last, char (&run)[80], const char **next) {
    if (!first || !last || first > last) return EINVAL;
    const char *p = XML_skipWhiteSpace(first, last);
    const char *e = XML_findEndOfNonWhiteSpace(p, last);
    if (e == p) return EINVAL;
    if (e - p >= static_cast<long>(sizeof run)) return ENOENT;
    std::memcpy(run, p, static_cast<size_t>(e - p));
    run[e - p] = '\0';
    if (next) *next = e;
    return 0;
}

template <typename T, typename Convert>
int ConvertRun(const char *first, const char *last, T *value, const char **next, Convert convert,
               bool isSigned) {
    if (!value) return EINVAL;
    char run[80];
    const char *after = nullptr;
    if (int rc = TakeRun(first, last, run, &after)) return rc;
    // strtoull would quietly wrap a minus sign into a huge positive number.
    if (!isSigned && std::strchr(run, '-')) return EINVAL;
    char *end = nullptr;
    errno = 0;
    auto result = convert(run, &end, 0);
    if (end == run || *end != '\0') return EINVAL;
    if (errno == ERANGE) return ERANGE;
    if (!std::in_range<T>(result)) return ERANGE;
    *value = static_cast<T>(result);
    if (next) *next = after;
    return 0;
}

}  // namespace

extern "C" int XML_UTF8ToUlong(const char *first, const char *last, uint32_t *value,
                               const char **next) {
    return ConvertRun(first, last, value, next, std::strtoull, false);
}

extern "C" int XML_UTF8ToQUAD(const char *first, const char *last, uint64_t *value,
                              const char **next) {
    return ConvertRun(first, last, value, next, std::strtoull, false);
}

extern "C" int XML_UTF8ToSQUAD(const char *first, const char *last, int64_t *value,
                               const char **next) {
    return ConvertRun(first, last, value, next, std::strtoll, true);
}

// ---------------------------------------------------------------------------
// Parm entries
// ---------------------------------------------------------------------------

namespace {

// Copies text into out (size bytes), resolving the five predefined entities.
bool Unescape(std::string_view text, char *out, int size) {
    static constexpr struct {
        std::string_view entity;
        char c;
    } kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    int n = 0;
    while (!text.empty()) {
        char c = text.front();
        size_t used = 1;
        for (const auto &e : kEntities) {
            if (text.starts_with(e.entity)) {
                c = e.c;
                used = e.entity.size();
                break;
            }
        }
        if (n + 1 >= size) return false;
        out[n++] = c;
        text.remove_prefix(used);
    }
    out[n] = '\0';
    return true;
}

}  // namespace

extern "C" int XMLParseParmEntry(const char *text, int length, char *name, int nameSize, char *type,
                                 int typeSize, char *value, int maximum) {
    if (!text || length <= 0 || !name || nameSize <= 0 || !type || typeSize <= 0 || !value ||
        maximum <= 0)
        return EINVAL;
    name[0] = type[0] = value[0] = '\0';
    // The scanner unwraps CDATA in place; work on a copy so text stays as given.
    std::string copy(text, static_cast<size_t>(length));
    char *first = copy.data();
    char *last = first + copy.size() - 1;
    XML_ELEMENT element{};
    if (XML_GetTagElement(XML_TAG_NAME, first, last, &element) != XML_FOUND) return EINVAL;
    if (!Unescape({element.content ? element.content : "", size_t(element.contentLength)}, name,
                  nameSize))
        return ENOMEM;
    if (XML_GetTagElement(XML_TAG_VALUE, element.end, last, &element) != XML_FOUND) return 0;
    if (!Unescape({element.content ? element.content : "", size_t(element.contentLength)}, value,
                  maximum))
        return ENOMEM;
    if (XML_GetTagAttribute(XML_TAG_TYPE, &element) == XML_FOUND &&
        !Unescape({element.value, size_t(element.valueLength)}, type, typeSize))
        return ENOMEM;
    return 0;
}

extern "C" int XMLParseParmMVEntry(const char *, int) {
    return 0;
}
