// Browser languages: the table that maps Accept-Language items to locale names
// (from "lang" lines of lanternd.conf) and the code-page table.
#pragma once

namespace lantern {

inline constexpr int kLanguageEntries = 256;
inline constexpr int kBrowserLanguageLength = 15;
inline constexpr int kLocaleNameLength = 31;

// Rebuilds the language table from every "lang" line of the configuration file
// ("browser-name locale-name", each optionally in double quotes). Lines with an
// empty or over-long token are skipped; lines beyond the 256th are ignored.
// Runs at start-up, before worker threads exist. Returns the number of entries.
int LoadLanugageTable();

// Number of entries in the language table.
int LanguageTableCount();

// Maps an Accept-Language list (at most length bytes, at most 255 of them are
// looked at) to the locale name of the first item, in the browser's order,
// that equals a browser name of the table without regard to case. Items end at
// "," and lose their ";q=" part; blanks are kept. 1 and *locale (pointing into
// the table) on a match, else 0.
int MapLocaleString(const char *list, int length, const char **locale);

struct CodePage {
    const char *code;      // language code ("de", "zh_TW")
    const char *codePage;  // Java-style code page name
    const char *charset;
    const char *charset2;
    int number;  // Windows code page number
};

inline constexpr int kCodePageRows = 41;
inline constexpr int kDefaultCodePageRow = 7;  // "en"
extern const CodePage CodePages[kCodePageRows];

// The row for a browser language tag; "en" when the language is unknown; null
// when the tag does not begin with a lowercase letter.
const CodePage *FindTheCodePage(const char *tag);

}  // namespace lantern
