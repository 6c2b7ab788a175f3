// The console's sorted row list: order per key kind, ties, refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pagekit/sorted_list.h"

namespace {

// Inserts each key with its insertion index as payload and pops them all.
template <typename Key>
std::vector<int> InsertAndDrain(int kind, const std::vector<Key> &keys) {
    SortedTableNode *list = nullptr;
    for (size_t i = 0; i < keys.size(); ++i) {
        void *payload = nullptr;
        int size = sizeof(int);
        const void *key;
        if constexpr (std::is_same_v<Key, std::string>)
            key = keys[i].c_str();
        else
            key = &keys[i];
        EXPECT_EQ(AddSortedTableEntry(&list, kind, key, &payload, &size), 0);
        EXPECT_EQ(size, ZLK_SORT_PAYLOAD_SIZE);
        int index = static_cast<int>(i);
        std::memcpy(payload, &index, sizeof index);
    }
    std::vector<int> order;
    while (void *payload = GetSortedTableEntry(&list)) {
        int index;
        std::memcpy(&index, payload, sizeof index);
        order.push_back(index);
        ReleaseSortedTableEntry(&list);
    }
    EXPECT_EQ(list, nullptr);
    return order;
}

TEST(ZlkSortedList, TextAscendsIgnoringCaseAndKeepsTiesInOrder) {
    EXPECT_EQ(InsertAndDrain<std::string>(ZLK_SORT_TEXT, {"b", "A", "a", "C"}),
              (std::vector<int>{1, 2, 0, 3}));
    // A key longer than the key area is cut, not overrun.
    EXPECT_EQ(InsertAndDrain<std::string>(ZLK_SORT_TEXT, {std::string(300, 'z'), "y"}),
              (std::vector<int>{1, 0}));
}

struct NumericCase {
    const char *name;
    int kind;
    std::vector<int64_t> keys;
    std::vector<int> order;  // insertion indexes, head first
};

TEST(ZlkSortedList, NumericKindsOrderAndPutNewTiesFirst) {
    const NumericCase cases[] = {
        {"u32 ascending", ZLK_SORT_U32_UP, {5, 7, 5, 1}, {3, 2, 0, 1}},
        {"u32 descending", ZLK_SORT_U32_DOWN, {5, 7, 5}, {1, 2, 0}},
        {"u32 descending, top bit", ZLK_SORT_U32_DOWN, {1, 0x80000000}, {1, 0}},
        {"u64 descending", ZLK_SORT_U64_DOWN, {1, 0x100000000, 0xFFFFFFFF, 1}, {1, 2, 3, 0}},
        {"i32 descending", ZLK_SORT_I32_DOWN, {-1, 3, -5, 3}, {3, 1, 0, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> order;
        if (c.kind == ZLK_SORT_U64_DOWN) {
            std::vector<uint64_t> keys(c.keys.begin(), c.keys.end());
            order = InsertAndDrain(c.kind, keys);
        } else if (c.kind == ZLK_SORT_I32_DOWN) {
            std::vector<int32_t> keys(c.keys.begin(), c.keys.end());
            order = InsertAndDrain(c.kind, keys);
        } else {
            std::vector<uint32_t> keys(c.keys.begin(), c.keys.end());
            order = InsertAndDrain(c.kind, keys);
        }
        EXPECT_EQ(order, c.order);
    }
}

TEST(ZlkSortedList, RefusalsLeaveTheListAlone) {
    SortedTableNode *list = nullptr;
    uint32_t key = 1;
    void *payload = nullptr;
    int size = 1024;
    ASSERT_EQ(AddSortedTableEntry(&list, ZLK_SORT_U32_UP, &key, &payload, &size), 0);
    void *head = GetSortedTableEntry(&list);

    size = 1025;
    EXPECT_EQ(AddSortedTableEntry(&list, ZLK_SORT_U32_UP, &key, &payload, &size), 2);
    size = 8;
    EXPECT_EQ(AddSortedTableEntry(&list, 0, &key, &payload, &size), 1);
    EXPECT_EQ(AddSortedTableEntry(&list, 6, &key, &payload, &size), 1);
    EXPECT_EQ(GetSortedTableEntry(&list), head);
    EXPECT_EQ(list->next, nullptr);

    ReleaseSortedTableEntry(&list);
    EXPECT_EQ(GetSortedTableEntry(&list), nullptr);
    ReleaseSortedTableEntry(&list);  // empty: nothing happens
    EXPECT_EQ(GetSortedTableEntry(nullptr), nullptr);
}

}  // namespace
