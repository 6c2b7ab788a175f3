#include "lang/language.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "config_file.h"

namespace lantern {
namespace {

struct LanguagePair {
    char browser[kBrowserLanguageLength + 1];
    char locale[kLocaleNameLength + 1];
};

// Written only at start-up, before worker threads read it.
std::array<LanguagePair, kLanguageEntries> g_languages;
int g_languageCount = 0;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Next token of a "lang" value: a run of non-blanks, or a double-quoted text
// that may hold blanks (an unclosed quote runs to the end).
std::string_view NextToken(std::string_view &rest) {
    size_t i = 0;
    while (i < rest.size() && IsBlank(rest[i])) ++i;
    rest.remove_prefix(i);
    if (rest.empty()) return {};
    if (rest.front() == '"') {
        const size_t close = rest.find('"', 1);
        const size_t end = close == std::string_view::npos ? rest.size() : close;
        std::string_view token = rest.substr(1, end - 1);
        rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
        return token;
    }
    size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    return token;
}

}  // namespace

int LoadLanugageTable() {
    g_languageCount = 0;
    ForEachConfigValue("lang", [](const std::string &value, int) {
        std::string_view rest(value);
        const std::string_view browser = NextToken(rest);
        const std::string_view locale = NextToken(rest);
        if (browser.empty() || browser.size() > kBrowserLanguageLength || locale.empty() ||
            locale.size() > kLocaleNameLength)
            return true;
        LanguagePair &pair = g_languages[static_cast<size_t>(g_languageCount)];
        std::memcpy(pair.browser, browser.data(), browser.size());
        pair.browser[browser.size()] = '\0';
        std::memcpy(pair.locale, locale.data(), locale.size());
        pair.locale[locale.size()] = '\0';
        return ++g_languageCount < kLanguageEntries;
    });
    return g_languageCount;
}

int LanguageTableCount() {
    return g_languageCount;
}

int MapLocaleString(const char *list, int length, const char **locale) {
    if (!list || length <= 0) return 0;
    // Only the first 255 characters count; a terminator ends the list early.
    const std::string_view whole(list, strnlen(list, static_cast<size_t>(std::min(length, 255))));
    size_t start = 0;
    while (start <= whole.size()) {
        size_t comma = whole.find(',', start);
        if (comma == std::string_view::npos) comma = whole.size();
        std::string_view item = whole.substr(start, comma - start);
        if (const size_t semicolon = item.find(';'); semicolon != std::string_view::npos)
            item = item.substr(0, semicolon);
        for (int i = 0; i < g_languageCount; ++i) {
            const LanguagePair &pair = g_languages[static_cast<size_t>(i)];
            if (item.size() == std::strlen(pair.browser) &&
                strncasecmp(item.data(), pair.browser, item.size()) == 0) {
                if (locale) *locale = pair.locale;
                return 1;
            }
        }
        start = comma + 1;
    }
    return 0;
}

const CodePage CodePages[kCodePageRows] = {
    {"ar", "Cp1256", "ISO-8859-6", "ISO-8859-6", 1256},
    {"bg", "Cp1251", "ISO-8859-5", "ISO-8859-5", 1251},
    {"be", "Cp1251", "ISO-8859-5", "ISO-8859-5", 1251},
    {"cs", "Cp1250", "ISO-8859-2", "ISO-8859-2", 1250},
    {"ca", "Cp1252", "ISO-8859-1", "ISO-8859-1", 1252},
    {"de", "Cp1252", "ISO-8859-1", "ISO-8859-1", 1252},
    {"da", "Cp1252", "ISO-8859-1", "ISO-8859-1", 1252},
    {"en", "Cp1252", "ISO-8859-1", "ISO-8859-1", 1252},
    {"es", "Cp1252", "ISO-8859-1", "ISO-8859-1", 1252},
    {"et", "Cp1257", "ISO-8859-1", "ISO-8859-1", 1257},
    {"el", "Cp1253", "ISO-8859-7", "ISO-8859-7", 1253},
    {"fi", "Cp1252", "ISO-8859-1", "ISO-8859-1", 1252},
    {"fr", "Cp1252", "ISO-8859-1", "ISO-8859-1", 1252},
    {"he", "Cp1255", "ISO-8859-8", "ISO-8859-8", 1255},
    {"hu", "Cp1250", "ISO-8859-2", "ISO-8859-2", 1250},
    {"hr", "Cp1250", "ISO-8859-2", "ISO-8859-2", 1250},
    {"iw", "Cp1255", "ISO-8859-8", "ISO-8859-8", 1255},
    {"is", "Cp1252", "ISO-8859-1", "ISO-8859-1", 1252},
    {"it", "Cp1252", "ISO-8859-1", "ISO-8859-1", 1252},
    {"ja", "SJIS", "SJIS", "SJIS", 932},
    {"ko", "Cp949", "Cp949", "Cp949", 949},
    {"lv", "Cp1257", "ISO-8859-2", "ISO-8859-2", 1257},
    {"lt", "Cp1257", "ISO-8859-2", "ISO-8859-2", 1257},
    {"mk", "Cp1251", "ISO-8859-5", "ISO-8859-5", 1251},
    {"nl", "Cp1252", "ISO-8859-1", "ISO-8859-1", 1252},
    {"no", "Cp1252", "ISO-8859-1", "ISO-8859-1", 1252},
    {"pl", "Cp1250", "ISO-8859-2", "ISO-8859-2", 1250},
    {"pt", "Cp1252", "ISO-8859-1", "ISO-8859-1", 1252},
    {"ro", "Cp1250", "ISO-8859-2", "ISO-8859-2", 1250},
    {"ru", "Cp1251", "ISO-8859-5", "ISO-8859-5", 1251},
    {"sr", "Cp1250", "ISO-8859-2", "ISO-8859-2", 1250},
    {"sk", "Cp1250", "ISO-8859-2", "ISO-8859-2", 1250},
    {"sl", "Cp1250", "ISO-8859-2", "ISO-8859-2", 1250},
    {"sq", "Cp1250", "ISO-8859-2", "ISO-8859-2", 1250},
    {"sv", "Cp1252", "ISO-8859-1", "ISO-8859-1", 1252},
    {"th", "Cp874", "Cp874", "Cp874", 874},
    {"tr", "Cp1254", "ISO-8859-9", "ISO-8859-9", 1254},
    {"uk", "Cp1251", "ISO-8859-5", "ISO-8859-5", 1251},
    {"zh", "Cp950", "Cp950", "Cp950", 950},
    {"zh_CN", "GB2312", "GB2312", "GB2312", 936},
    {"zh_TW", "Cp950", "Cp950", "Cp950", 950},
};

namespace {

constexpr int kRowZhCN = 39;
constexpr int kRowZhTW = 40;

// First row of each letter 'a'..'z'; letters without rows start at "en".
const std::array<int, 26> g_letterIndex = [] {
    std::array<int, 26> index{};
    index.fill(-1);
    for (int row = kCodePageRows - 1; row >= 0; --row) index[CodePages[row].code[0] - 'a'] = row;
    for (int &row : index)
        if (row < 0) row = kDefaultCodePageRow;
    return index;
}();

bool SameLetter(char a, char b) {
    return a && b && (a | 0x20) == (b | 0x20) && (a | 0x20) >= 'a' && (a | 0x20) <= 'z';
}

}  // namespace

const CodePage *FindTheCodePage(const char *tag) {
    if (!tag || tag[0] < 'a' || tag[0] > 'z') return nullptr;
    const size_t tagLength = strnlen(tag, 5);
    int row = kDefaultCodePageRow;
    for (int r = g_letterIndex[static_cast<size_t>(tag[0] - 'a')]; r < kCodePageRows; ++r) {
        if (SameLetter(CodePages[r].code[0], tag[0]) && SameLetter(CodePages[r].code[1], tag[1])) {
            row = r;
            break;
        }
    }
    // Chinese: the region after the separator picks the row; other regions
    // fall back to the default. Only characters the tag really has are read.
    if (CodePages[row].code[0] == 'z' && tagLength >= 3) {
        row = kDefaultCodePageRow;
        for (int r : {kRowZhCN, kRowZhTW}) {
            if (tagLength >= 5 && tag[3] == CodePages[r].code[3] && tag[4] == CodePages[r].code[4])
                row = r;
        }
    }
    return &CodePages[row];
}

}  // namespace lantern
