#include "sorted_list.h"

#include <strings.h>

#include <cstring>
#include <new>

namespace {

template <typename T>
T KeyOf(const SortedTableNode *node) {
    T value;
    std::memcpy(&value, node->key, sizeof value);
    return value;
}

// True when the new node belongs before existing node.
bool GoesBefore(int kind, const SortedTableNode *fresh, const SortedTableNode *node) {
    switch (kind) {
        case ZLK_SORT_TEXT:
            return strcasecmp(fresh->key, node->key) < 0;
        case ZLK_SORT_U32_UP:
            return KeyOf<uint32_t>(fresh) <= KeyOf<uint32_t>(node);
        case ZLK_SORT_U32_DOWN:
            return KeyOf<uint32_t>(fresh) >= KeyOf<uint32_t>(node);
        case ZLK_SORT_U64_DOWN:
            return KeyOf<uint64_t>(fresh) >= KeyOf<uint64_t>(node);
        default:
            return KeyOf<int32_t>(fresh) >= KeyOf<int32_t>(node);
    }
}

size_t NumericKeySize(int kind) {
    return kind == ZLK_SORT_U64_DOWN ? 8 : 4;
}

}  // namespace

extern "C" int AddSortedTableEntry(SortedTableNode **list, int kind, const void *key,
                                   void **payload, int *size) {
    if (kind < ZLK_SORT_TEXT || kind > ZLK_SORT_I32_DOWN || !list || !key || !payload || !size)
        return 1;
    if (*size > ZLK_SORT_PAYLOAD_SIZE) return 2;
    auto *fresh = new (std::nothrow) SortedTableNode{};
    if (!fresh) return 3;
    if (kind == ZLK_SORT_TEXT) {
        const char *text = static_cast<const char *>(key);
        size_t length = strnlen(text, ZLK_SORT_KEY_SIZE - 1);
        std::memcpy(fresh->key, text, length);
    } else {
        std::memcpy(fresh->key, key, NumericKeySize(kind));
    }
    SortedTableNode **link = list;
    while (*link && !GoesBefore(kind, fresh, *link)) link = &(*link)->next;
    fresh->next = *link;
    *link = fresh;
    *payload = fresh->payload;
    *size = ZLK_SORT_PAYLOAD_SIZE;
    return 0;
}

extern "C" void *GetSortedTableEntry(SortedTableNode **list) {
    return list && *list ? (*list)->payload : nullptr;
}

extern "C" void ReleaseSortedTableEntry(SortedTableNode **list) {
    if (!list || !*list) return;
    SortedTableNode *head = *list;
    *list = head->next;
    delete head;
}
