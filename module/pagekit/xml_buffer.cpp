// The bounded XML output buffer, its writers and the parm entry writers.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "xml.h"

namespace {

constexpr std::string_view kCDataStart = "<![CDATA[";
constexpr std::string_view kCDataEnd = "]]>";

size_t Room(const XML_OUTPUT *out) {
    return static_cast<size_t>(out->last - out->cursor);
}

// Collects the pieces of one addition so that it is written whole or not at all.
class Addition {
  public:
    explicit Addition(XML_OUTPUT *out) : out_(out), mark_(out ? out->cursor : nullptr) {}

    Addition &Put(std::string_view text) {
        if (failed_ || !out_) return *this;
        if (text.size() > Room(out_)) {
            failed_ = true;
            return *this;
        }
        std::memcpy(out_->cursor, text.data(), text.size());
        out_->cursor += text.size();
        return *this;
    }

    Addition &PutEscaped(std::string_view text) {
        for (char c : text) {
            switch (c) {
                case '&':
                    Put("&amp;");
                    break;
                case '<':
                    Put("&lt;");
                    break;
                case '>':
                    Put("&gt;");
                    break;
                case '"':
                    Put("&quot;");
                    break;
                case '\'':
                    Put("&apos;");
                    break;
                default:
                    // XML 1.0 cannot carry these at all, not even as references.
                    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                        break;
                    Put(std::string_view(&c, 1));
            }
        }
        return *this;
    }

    Addition &PutCData(std::string_view text) {
        Put(kCDataStart);
        for (size_t at; (at = text.find(kCDataEnd)) != std::string_view::npos;) {
            // End the section between "]]" and ">" and open a new one.
            Put(text.substr(0, at + 2)).Put(kCDataEnd).Put(kCDataStart);
            text.remove_prefix(at + 2);
        }
        return Put(text).Put(kCDataEnd);
    }

    Addition &If(bool condition, std::string_view text) { return condition ? Put(text) : *this; }

    int Finish() {
        if (!out_) return EINVAL;
        if (failed_) out_->cursor = mark_;
        *out_->cursor = '\0';
        return failed_ ? ERANGE : 0;
    }

  private:
    XML_OUTPUT *out_;
    char *mark_;
    bool failed_ = false;
};

}  // namespace

extern "C" int XML_OutputInit(size_t size, char **text, XML_OUTPUT **record) {
    if (!text || !record || size < 2) return EINVAL;
    auto *out = new (std::nothrow) XML_OUTPUT{};
    char *area = out ? static_cast<char *>(std::malloc(size)) : nullptr;
    if (!area) {
        delete out;
        return EINVAL;
    }
    *out = {area, area + size - 1, area, size};
    area[0] = '\0';
    *text = area;
    *record = out;
    return 0;
}

extern "C" void XML_OutputFree(XML_OUTPUT *record) {
    if (!record) return;
    std::free(record->start);
    delete record;
}

extern "C" void XML_OutputReset(XML_OUTPUT *record) {
    if (!record) return;
    record->cursor = record->start;
    record->start[0] = '\0';
}

extern "C" size_t XML_OutputLength(const XML_OUTPUT *record) {
    return record ? static_cast<size_t>(record->cursor - record->start) : 0;
}

extern "C" int XML_OutputCheck(const XML_OUTPUT *record, size_t length) {
    if (!record) return 1;
    return length > Room(record) ? 1 : 0;
}

extern "C" int XML_AddResultData(XML_OUTPUT *record, const char *text) {
    if (!record || !text) return EINVAL;
    return Addition(record).Put(text).Finish();
}

extern "C" int XML_AddResultTagForAttribute(XML_OUTPUT *record, const char *name) {
    if (!record || !name) return EINVAL;
    return Addition(record).Put("<").Put(name).Finish();
}

extern "C" int XML_AddAttribute(XML_OUTPUT *record, const char *name, const char *value, int close,
                                int empty, int newline) {
    if (!record || !name || !value) return EINVAL;
    return Addition(record)
        .Put(" ")
        .Put(name)
        .Put("=\"")
        .Put(value)
        .Put("\"")
        .If(empty, "/")
        .If(close, ">")
        .If(newline, "\n")
        .Finish();
}

extern "C" int XML_AddResultTag(XML_OUTPUT *record, const char *name, int end, int newline) {
    if (!record || !name) return EINVAL;
    return Addition(record).Put(end ? "</" : "<").Put(name).Put(">").If(newline, "\n").Finish();
}

extern "C" int XML_AddResultElement(XML_OUTPUT *record, const char *name, const char *value,
                                    int newline) {
    if (!record || !name) return EINVAL;
    Addition add(record);
    if (!value) return add.Put("<").Put(name).Put("/>").If(newline, "\n").Finish();
    return add.Put("<")
        .Put(name)
        .Put(">")
        .Put(value)
        .Put("</")
        .Put(name)
        .Put(">")
        .If(newline, "\n")
        .Finish();
}

extern "C" int XML_AddResultCDataElement(XML_OUTPUT *record, const char *name, const char *value,
                                         int newline) {
    if (!record || !name) return EINVAL;
    Addition add(record);
    if (!value) return add.Put("<").Put(name).Put("/>").If(newline, "\n").Finish();
    return add.Put("<")
        .Put(name)
        .Put(">")
        .PutCData(value)
        .Put("</")
        .Put(name)
        .Put(">")
        .If(newline, "\n")
        .Finish();
}

extern "C" int XML_AddEscapedText(XML_OUTPUT *record, const char *text) {
    if (!record || !text) return EINVAL;
    return Addition(record).PutEscaped(text).Finish();
}

extern "C" int XML_AddResultElementEscaped(XML_OUTPUT *record, const char *name, const char *value,
                                           int newline) {
    if (!record || !name) return EINVAL;
    if (!value) return XML_AddResultElement(record, name, nullptr, newline);
    return Addition(record)
        .Put("<")
        .Put(name)
        .Put(">")
        .PutEscaped(value)
        .Put("</")
        .Put(name)
        .Put(">")
        .If(newline, "\n")
        .Finish();
}

// ---------------------------------------------------------------------------
// Parm entries
// ---------------------------------------------------------------------------

extern "C" int XMLAddParmEntry(char *buffer, size_t size, const char *name, const char *type,
                               const char *value) {
    if (!buffer || size == 0) return -1;
    buffer[0] = '\0';
    if (size < 2 || !name || !type || !value) return -1;
    // A borrowed record over the caller's buffer: same bounds, no allocation.
    XML_OUTPUT out{buffer, buffer + size - 1, buffer, size};
    int rc = Addition(&out)
                 .Put("<" XML_TAG_PARM "><" XML_TAG_NAME ">")
                 .PutEscaped(name)
                 .Put("</" XML_TAG_NAME "><" XML_TAG_VALUE " " XML_TAG_TYPE "=\"")
                 .PutEscaped(type)
                 .Put("\">")
                 .PutEscaped(value)
                 .Put("</" XML_TAG_VALUE "></" XML_TAG_PARM ">\n")
                 .Finish();
    return rc == 0 ? static_cast<int>(XML_OutputLength(&out)) : -1;
}

extern "C" int XMLAddParmUINTEntryEx(char *buffer, size_t size, const char *name, const char *type,
                                     uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%" PRIu32, value);
    return XMLAddParmEntry(buffer, size, name, type, text);
}

extern "C" int XMLAddParmUINTEntry(char *buffer, size_t size, const char *name, uint32_t value) {
    return XMLAddParmUINTEntryEx(buffer, size, name, "unsignedInt", value);
}

extern "C" int XMLAddParmINTEntry(char *buffer, size_t size, const char *name, int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%" PRId32, value);
    return XMLAddParmEntry(buffer, size, name, "int", text);
}

extern "C" int XMLAddParmBooleanEntry(char *buffer, size_t size, const char *name, int value) {
    return XMLAddParmEntry(buffer, size, name, "boolean", value ? "1" : "0");
}

extern "C" int XMLAddParmULONGEntry(char *buffer, size_t size, const char *name, uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return XMLAddParmEntry(buffer, size, name, "unsignedLong", text);
}

extern "C" int XMLAddParmLONGEntry(char *buffer, size_t size, const char *name, int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, value);
    return XMLAddParmEntry(buffer, size, name, "long", text);
}

extern "C" int XMLAddParmMVEntry(char *, size_t, const char *) {
    return 0;
}
