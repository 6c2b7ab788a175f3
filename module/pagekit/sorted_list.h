// A list of table rows kept in order as they are inserted; a page pops the
// rows head first while it writes them. Built and consumed by one thread.
#pragma once

#include <cstdint>

extern "C" {

enum {
    ZLK_SORT_TEXT = 1,     /* NUL-terminated text, ascending, case-insensitive; equal keys
                              keep their insertion order */
    ZLK_SORT_U32_UP = 2,   /* uint32_t, ascending */
    ZLK_SORT_U32_DOWN = 3, /* uint32_t, descending */
    ZLK_SORT_U64_DOWN = 4, /* uint64_t, descending */
    ZLK_SORT_I32_DOWN = 5, /* int32_t, descending */
};
/* For the numeric kinds a new key goes before the equal ones already there. */

enum { ZLK_SORT_KEY_SIZE = 256, ZLK_SORT_PAYLOAD_SIZE = 1024 };

struct SortedTableNode {
    char key[ZLK_SORT_KEY_SIZE];
    SortedTableNode *next;
    char payload[ZLK_SORT_PAYLOAD_SIZE];
};

/* Inserts a zero-filled node for key (text is cut to 255 bytes) and returns
 * its payload area in *payload, setting *size to 1024. *size on entry is the
 * payload size the caller needs. 0, 1 (unknown kind or missing argument),
 * 2 (size above 1024), 3 (out of memory); nothing is inserted on error. */
int AddSortedTableEntry(SortedTableNode **list, int kind, const void *key, void **payload,
                        int *size);

/* Payload of the first node, or null when the list is empty. */
void *GetSortedTableEntry(SortedTableNode **list);

/* Unlinks and frees the first node; nothing on an empty list. */
void ReleaseSortedTableEntry(SortedTableNode **list);

}  // extern "C"
