// File-name extension to MIME type table, read once at start-up from the MIME
// type file. Built before the worker threads start and only read afterwards,
// so lookups take no lock. returnFileType (lantern.h) is the exported lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace lantern {

inline constexpr size_t kMimeTypeMax = 79;   // characters, without terminator
inline constexpr size_t kExtensionMax = 31;  // characters, without terminator
inline constexpr size_t kExtensionLookupMax = 255;
inline constexpr size_t kMimeFileItemMax = 2048;  // longer items end the parse
inline constexpr const char *APP_OCT_STRM = "application/octet-stream";

// Extensions read, dropped duplicates included (skipped over-long ones not).
extern int HTMTableEntries;
extern uint32_t HTML_Hash_Value;
extern uint32_t HTM_Hash_Value;

// Reads the MIME type file (below the sandbox prefix) into the table. -1 when
// it cannot be opened; otherwise 0 or the parse error, which is also printed on
// the console. Entries read before a parse error stay.
int InitializeFileTypes();

// Reads "type .ext .ext ; comment" lines from file. 0 at end of file; 22 for a
// type or extension longer than 2048 characters or an extension that cannot
// be stored (empty, or over 255 characters); 105 out of memory; 5 read error.
int buildFTMHashTable(FILE *file);

// Stores extension (any case; stored upper-cased) with mimeType. 1 stored;
// 0 with *error 0 for a duplicate (the first entry wins), 22 for a missing
// argument or length outside 1..255, 90 when the MIME type or the extension
// does not fit its field, 105 out of memory.
int insertHashEntry(const char *mimeType, const char *extension, int length, int *error);

// Looks up an upper-case extension. 1 with *mimeType (owned by the table) and
// *notHtml (0 for HTML and HTM, else 1); 0 with *mimeType null when it is not
// in the table or length is outside 1..255. Either out pointer may be null.
int FindHashEntry(const char *extension, int length, const char **mimeType, int *notHtml);

// The table's hash of name (case-insensitive), before bucket selection.
uint32_t generateHash(const char *name, int length);
// Copies length bytes upper-casing ASCII letters (no terminator); returns length.
int UpperCase(const char *source, int length, char *destination);
// First c in s, the terminator when c is 0, null when absent.
const char *strChr(const char *s, int c);

// Tests only: empties the table and the counters.
void ResetFileTypesForTests();
// Tests only: runs buildFTMHashTable over text.
int BuildFileTypesFromTextForTests(std::string_view text);

}  // namespace lantern
