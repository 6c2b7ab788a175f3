// Escaping of outside text for the places it goes in a page, and the split of
// a URL path into length-prefixed components.
#include <cstdio>
#include <cstring>
#include <string>

#include "page_helpers.h"

namespace {

char *ConvertName(const char *in, char *out, int maxLength, bool apostrophe) {
    char *o = out;
    if (in) {
        for (int i = 0; (maxLength < 0 || i < maxLength) && in[i]; ++i) {
            const char c = in[i];
            const char *escape = c == '%'                    ? "%25"
                                 : c == '#'                  ? "%23"
                                 : c == ' '                  ? "%20"
                                 : (apostrophe && c == '\'') ? "%27"
                                                             : nullptr;
            if (escape) {
                std::memcpy(o, escape, 3);
                o += 3;
            } else {
                *o++ = c;
            }
        }
    }
    *o = '\0';
    return out;
}

}  // namespace

extern "C" {

char *httpConvertName(const char *in, char *out, int maxLength) {
    return ConvertName(in, out, maxLength, false);
}

char *httpConvertNameEnh(const char *in, char *out, int maxLength) {
    return ConvertName(in, out, maxLength, true);
}

int ConvertToComponentPath(char *path) {
    if (!path) return 0;
    int count = 0;
    char *p = path;
    while (*p == '/') {
        char *start = p + 1;
        char *end = start;
        while (*end && *end != '/' && *end != '?' && *end != '=' && *end != '#') ++end;
        const size_t length = static_cast<size_t>(end - start);
        if (length > 255) break;  // cannot be written as one length byte
        *p = static_cast<char>(length);
        ++count;
        p = end;
    }
    return count;
}

}  // extern "C"

namespace zlk {

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string ScriptEscape(std::string_view text) {
    // \xHH for everything that could end the string, the script element or
    // the attribute that holds it; other bytes (UTF-8 included) pass.
    std::string out;
    out.reserve(text.size() + 16);
    for (unsigned char c : text) {
        if (c < 0x20 || c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&' ||
            c == '`' || c == 0x7f) {
            char buffer[5];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string UrlPathEscape(std::string_view text) {
    // Keeps "/" so a path stays a path; escapes what would end the attribute,
    // start a query or fragment, or change the scheme.
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 16);
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || std::strchr("/-._~!$()*,;=@+", c) != nullptr;
        if (plain && c != 0) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

int SendHtml(HWORK work, std::string_view text) {
    const std::string escaped = HtmlEscape(text);
    return HttpSendDataResponse(work, escaped.data(), static_cast<int>(escaped.size()));
}

}  // namespace zlk
