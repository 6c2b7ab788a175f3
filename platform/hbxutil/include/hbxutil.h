/*
 * hbxutil.h - the file utility library (libhbxutil.so) that libzlk links
 * against: UTF-8 wildcard matching, character-set conversion, and the age and
 * size buckets of the volume inventory with the filter built on them.
 *
 * Conventions:
 *  - Functions return 0 on success, else a Linux error number, unless said
 *    otherwise. Nothing here throws.
 *  - Strings are zero-terminated. Output strings are always terminated when
 *    the destination has room for at least one byte; on failure they hold "".
 *  - Every function is safe to call from several threads at once.
 */
#ifndef ZELKOVA_HBXUTIL_H
#define ZELKOVA_HBXUTIL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Wildcard matching                                                         */
/* ------------------------------------------------------------------------ */

/*
 * Wildcards of a pattern. Besides "*" and "?", five private-use characters
 * carry the DOS-style variants that clients and policy files send:
 *
 *   *       any run of characters, dots included (also the empty run).
 *   ?       exactly one character (a whole UTF-8 character, not a byte).
 *   U+F8FB  DOS question mark: one character other than ".", or nothing where
 *           the name has a "." or has ended. So "ab" followed by six of them
 *           and ".txt" matches the 8.3-style names "ab.txt" to "abcdefgh.txt".
 *   U+F8FC  DOS star: any run of characters that does not take the name's last
 *           ".". So DOS star + ".txt" matches "a.b.txt", and a DOS star alone
 *           matches only names without a dot.
 *   U+F8FD  DOS dot: a "." or the end of the name. So "readme", DOS dot, "*"
 *           matches "readme" as well as "readme.txt".
 *   U+F8FE  no extension: the rest of the name, whatever it is, provided the
 *           name has no extension. An extension is the text after the last "."
 *           that is not the name's first character, 1 to 31 bytes long (the
 *           inventory's own rule), so U+F8FE alone matches "Makefile",
 *           ".profile" and "notes." but not "a.txt".
 *   U+F8FF  escape: the next pattern character matches only itself, wildcard
 *           or not (names may contain "*" and "?"). A trailing escape is
 *           ignored.
 *
 * Matching is exact otherwise: case-sensitive, byte for byte within each
 * character. Bytes that do not form valid UTF-8 count as one character each.
 */
#define HBX_WILD_DOS_QM "\xEF\xA3\xBB"   /* U+F8FB */
#define HBX_WILD_DOS_STAR "\xEF\xA3\xBC" /* U+F8FC */
#define HBX_WILD_DOS_DOT "\xEF\xA3\xBD"  /* U+F8FD */
#define HBX_WILD_NO_EXT "\xEF\xA3\xBE"   /* U+F8FE */
#define HBX_WILD_ESCAPE "\xEF\xA3\xBF"   /* U+F8FF */

/* Matches a whole UTF-8 file name against a wildcard pattern. Returns 0 when
 * the name matches, 1 when it does not, 22 when an argument is null, 12 when
 * memory runs out. The empty pattern matches only the empty name. */
int WildMatchUTF8(const char *pattern, const char *name);

/* Returns the character at *cursor as its UTF-8 bytes packed into one integer,
 * first byte highest ("?" is 0x3F, U+F8FB is 0xEFA3BB, U+1F600 is 0xF09F9880),
 * and advances *cursor past it. A byte that does not start a well-formed UTF-8
 * sequence (a stray continuation byte, an overlong form, a surrogate, a value
 * above U+10FFFF, a sequence cut short) is returned alone, as 0x80 to 0xFF,
 * and the cursor moves one byte. No byte after the terminator is ever read.
 * Returns 0, without advancing, at the terminator or for a null cursor. */
uint32_t GetNextCharFromUTF8String(const char **cursor);

/* ------------------------------------------------------------------------ */
/* Character-set conversion                                                  */
/* ------------------------------------------------------------------------ */

/*
 * The local character set is the codeset of the calling thread's LC_CTYPE
 * locale. When that is plain ASCII (the "C" locale), ISO-8859-1 is used
 * instead, so that every byte string converts and comes back unchanged.
 *
 * Conversions write a terminated string into dst, which holds dstSize bytes.
 * Returns 0, 7 (E2BIG) when the result and its terminator do not fit,
 * 84 (EILSEQ) when the source is not valid in its set or a character has no
 * form in the target set (nothing is replaced or dropped silently), 22 for a
 * null argument or an unknown character set.
 */

/* Text in the local character set to UTF-8 (the file editor's read path). */
int ConvertLocalToUTF8(const char *src, char *dst, size_t dstSize);

/* UTF-8 text back to the local character set (the editor's write path). */
int ConvertUTF8ToLocal(const char *src, char *dst, size_t dstSize);

/* A zero-terminated 16-bit name in host byte order (UCS-2; UTF-16 surrogate
 * pairs are accepted) to the local character set. The four reserved
 * arguments are 0 and are not read. */
int UniToLocal(unsigned long reserved0, unsigned long reserved1, unsigned long reserved2,
               unsigned long reserved3, const uint16_t *name, size_t dstSize, char *dst);

/* The conversion behind the three above, between any two iconv character
 * sets named explicitly (for example "ISO-8859-1" and "UTF-8"). */
int HbxConvertCharset(const char *fromSet, const char *toSet, const char *src, char *dst,
                      size_t dstSize);

/* ------------------------------------------------------------------------ */
/* Inventory buckets                                                         */
/* ------------------------------------------------------------------------ */

#define HBX_AGE_BUCKETS 10
#define HBX_SIZE_BUCKETS 11
#define HBX_NO_BUCKET 10           /* bucket number of a file beyond the last one */
#define HBX_FILTER_OFF 0xFFFFFFFFu /* a filter mask that lets every file pass */

/* One age bucket: files whose time is at or after the boundary and before the
 * previous bucket's boundary. Tables run newest first. */
typedef struct HbxAgeBucket {
    int32_t boundary; /* seconds since the epoch */
    uint64_t files;
    uint64_t space; /* bytes */
} HbxAgeBucket;

/* One size bucket: files no larger than the bound and larger than the previous
 * bucket's bound. */
typedef struct HbxSizeBucket {
    uint64_t bound; /* bytes */
    uint64_t files;
    uint64_t space; /* bytes */
} HbxSizeBucket;

/*
 * Fills the ten boundaries of an age table relative to now (local calendar):
 *   0 one day ago        1 one week ago        2 two weeks ago
 *   3 one month ago      4 two months ago      5 four months ago
 *   6 six months ago     7 one year ago        8 two years ago
 *   9 INT32_MIN (bucket 9 takes every older file)
 * Months and years are calendar ones at the same time of day; a day that the
 * earlier month lacks becomes its last day (one month before 31 March is the
 * end of February). Boundaries are clamped to the int32 range. The counts are
 * left as they are. Returns 0, or 22 for a null table.
 * (The name's spelling is the one libzlk binds to.)
 */
int InitializeInventroyAccessData(time_t now, HbxAgeBucket *table);

/* The same ten boundaries without the int32 clamp (right after 2038); the
 * last is INT64_MIN. Returns 0, or 22 for a null array. */
int HbxAgeBoundaries(time_t now, int64_t *boundaries);

/*
 * Fills the eleven bounds of a size table; each bucket holds the sizes below
 * the next power of four kibibytes:
 *   0 below 1 KiB (bound 1023)     5 below 1 MiB       10 unbounded
 *   1 below 4 KiB (bound 4095)     6 below 4 MiB          (UINT64_MAX)
 *   2 below 16 KiB                 7 below 16 MiB
 *   3 below 64 KiB                 8 below 64 MiB
 *   4 below 256 KiB                9 below 256 MiB
 * The counts are left as they are. Returns 0, or 22 for a null table.
 */
int InitializeInventorySizeData(HbxSizeBucket *table);

/* The bucket (0 to 9) of a time: the first whose boundary is not later than
 * it; 10 when the time is older than every boundary. */
int HbxAgeBucketIndex(const HbxAgeBucket *table, int64_t time);

/* The bucket (0 to 9) of a size: the first of the ten compared bounds not
 * below it; 10 beyond them. */
int HbxSizeBucketIndex(const HbxSizeBucket *table, uint64_t size);

/* Filter masks for one age bucket (0 to 9) and one size bucket (0 to 10):
 * entry i is bit i. Masks may be or-ed to select several buckets. */
extern const uint32_t INDEX_TO_RANGE_OPT[HBX_AGE_BUCKETS];
extern const uint32_t INDEX_TO_SIZE_OPT[HBX_SIZE_BUCKETS];

/*
 * The inventory's multi-key filter for the file at path (its status taken
 * following links). Each mask selects buckets by bit (bit i = bucket i,
 * bit 10 = beyond the last bucket); HBX_FILTER_OFF disables that criterion,
 * and its table may then be null. The modification, access and status-change
 * times go against their tables, the size against the size table, a size
 * above 2^48 bytes counting as 0 (like the inventory's tallies). ownerId
 * passes only the files of that user id; HBX_FILTER_OFF passes every owner.
 * Returns 0 when the file passes every criterion, 1 when it fails one, the
 * error number of stat() when its status cannot be read, 22 when path or a
 * table needed is null.
 */
int ApplyMultiKeyScanFilter(uint32_t modifiedMask, const HbxAgeBucket *modifiedTable,
                            uint32_t accessedMask, const HbxAgeBucket *accessedTable,
                            uint32_t changedMask, const HbxAgeBucket *changedTable,
                            uint32_t sizeMask, const HbxSizeBucket *sizeTable, uint32_t ownerId,
                            const char *path);

/* The same filter for a file whose status the caller already holds. */
int HbxApplyMultiKeyScanFilterToStatus(uint32_t modifiedMask, const HbxAgeBucket *modifiedTable,
                                       uint32_t accessedMask, const HbxAgeBucket *accessedTable,
                                       uint32_t changedMask, const HbxAgeBucket *changedTable,
                                       uint32_t sizeMask, const HbxSizeBucket *sizeTable,
                                       uint32_t ownerId, const struct stat *status);

#ifdef __cplusplus
}
#endif

#endif
