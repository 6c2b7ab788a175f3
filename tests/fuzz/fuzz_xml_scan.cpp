// The module's XML scanners and reply readers on arbitrary bytes, each given
// an exactly sized copy so that a read past the range is caught. Every
// position they report must lie in the range, copies must be terminated
// inside their buffers, and the readers of const text must leave it alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "xml.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Range {
    explicit Range(const uint8_t *data, size_t size)
        : bytes(new char[size]), first(bytes.get()), last(first + size - 1) {
        std::memcpy(first, data, size);
    }
    bool holds(const char *p) const { return p >= first && p <= last + 1; }
    std::unique_ptr<char[]> bytes;
    char *first;
    char *last;
};

void CheckElement(const Range &r, const XML_ELEMENT &e) {
    Check(r.holds(e.startTagEnd) && r.holds(e.end) && e.startTagEnd < e.end);
    if (e.content) {
        Check(r.holds(e.content) && r.holds(e.contentEnd + 1) && e.contentEnd + 1 >= e.content);
        Check(e.contentLength >= 0 && e.contentLength <= e.contentEnd + 1 - e.content);
    }
}

void Terminated(const char *out, size_t size) {
    Check(std::memchr(out, '\0', size) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    const int length = static_cast<int>(size);

    {  // Named elements, their attributes, then every element in turn.
        Range r(data, size);
        XML_ELEMENT e{};
        if (XML_GetTagElement("parm", r.first, r.last, &e) == XML_FOUND) {
            Check(r.holds(e.tagName));
            CheckElement(r, e);
            if (XML_GetTagAttribute("type", &e) == XML_FOUND)
                Check(r.holds(e.value) && r.holds(e.valueEnd + 1) && e.valueLength >= 0);
        }
        char *at = r.first;
        for (int i = 0; i < 256 && at <= r.last; ++i) {
            char *name = nullptr;
            int nameLength = 0;
            XML_ELEMENT next{};
            if (XML_GetNextTag(at, r.last, &next, &name, &nameLength) != XML_FOUND) break;
            Check(r.holds(name) && nameLength >= 0 && name + nameLength <= r.last + 1);
            CheckElement(r, next);
            // The next search starts inside this element, after its name.
            Check(name >= at);
            at = name + (nameLength > 0 ? nameLength : 1);
        }
        char *position = nullptr;
        if (XML_ForwardFindTag("value", 5, r.first, r.last, &position) == XML_FOUND)
            Check(r.holds(position));
        if (XML_BackwardFindEndTag("value", r.last, r.first, &position) == XML_FOUND)
            Check(r.holds(position));
    }
    {
        Range r(data, size);
        int valueLength = -1;
        if (char *value = XML_getdata(r.first, length, "name", &valueLength))
            Check(r.holds(value) && valueLength >= 0 && value + valueLength <= r.last + 1);
    }
    {  // Readers of const text: nothing in the text changes.
        Range r(data, size);
        char out[32];
        int offset = 0;
        for (int i = 0; i < 256 && FindNextTokenValue("value", &offset, length, r.first, out,
                                                      sizeof out) != nullptr;
             ++i) {
            Terminated(out, sizeof out);
            Check(offset > 0 && offset <= length);
        }
        offset = 0;
        int valueLength = 0;
        if (const char *v = FindNextTokenValuePtr("name", &offset, length, r.first, &valueLength))
            Check(r.holds(v) && valueLength >= 0 && v + valueLength <= r.last + 1);
        offset = 0;
        if (FindResultValue("value", 1, &offset, length, r.first, out, sizeof out))
            Terminated(out, sizeof out);
        char message[64];
        CheckForError(length, r.first, message, sizeof message);
        Terminated(message, sizeof message);
        char name[32], type[16], value[64];
        if (XMLParseParmEntry(r.first, length, name, sizeof name, type, sizeof type, value,
                              sizeof value) == 0) {
            Terminated(name, sizeof name);
            Terminated(type, sizeof type);
            Terminated(value, sizeof value);
        }
        uint64_t quad = 0;
        XML_UTF8ToQUAD(r.first, r.last, &quad, nullptr);
        Check(std::memcmp(r.first, data, size) == 0);
    }
    return 0;
}
