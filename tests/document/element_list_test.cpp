#include "document/element_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quarvel {
namespace {

struct Item {
    explicit Item(int k, bool s = false) : k_(k), s_(s) {}
    int key() const { return k_; }
    bool matchesFlags(uint32_t flags) const { return !(flags & 1) || s_; }
    int k_;
    bool s_;
};

using List = ElementList<std::shared_ptr<Item>>;

List listOf(const std::vector<int>& keys) {
    List list;
    for (int k : keys) list.insert(std::make_shared<Item>(k));
    return list;
}

std::vector<int> keysInOrder(const List& list) {
    std::vector<int> out;
    for (const auto& item : list.items) out.push_back(item->key());
    return out;
}

// The index must give every remaining key the position of its element.
void expectIndexConsistent(const List& list) {
    ASSERT_EQ(list.index.size(), list.items.size());
    for (const auto& entry : list.index)
        EXPECT_EQ(static_cast<uint32_t>(list.items[entry.second]->key()), entry.first);
}

TEST(ElementList, InsertionKeepsNextAndActiveKeys) {
    List a = listOf({0, 1, 2});
    EXPECT_EQ(a.nextKey, 3);
    EXPECT_EQ(a.activeKey, 0);

    List b = listOf({7});
    EXPECT_EQ(b.nextKey, 8);
    EXPECT_EQ(b.activeKey, 7);
    b.insert(std::make_shared<Item>(3));
    EXPECT_EQ(b.nextKey, 8);
    EXPECT_EQ(b.activeKey, 7);

    // Key + 1 wraps to 0 for the largest unsigned key and cannot lower the next key.
    List c = listOf({4});
    c.insert(std::make_shared<Item>(-1));
    EXPECT_EQ(c.nextKey, 5);
    EXPECT_EQ(keysInOrder(c), (std::vector<int>{4, -1}));
    EXPECT_EQ(*c.keys().rbegin(), 0xFFFFFFFFu);
}

TEST(ElementList, DuplicateKeyChangesNothing) {
    List list = listOf({0, 5});
    list.activeKey = 5;
    try {
        list.insert(std::make_shared<Item>(5));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Duplicate element keys not allowed");
    }
    EXPECT_EQ(keysInOrder(list), (std::vector<int>{0, 5}));
    EXPECT_EQ(list.nextKey, 6);
    EXPECT_EQ(list.activeKey, 5);
    expectIndexConsistent(list);
}

TEST(ElementList, RemovalKeepsOrderAndClearsActiveKey) {
    struct Case {
        const char* name;
        std::vector<int> keys;
        int active;
        KeySet removed;
        std::vector<int> left;
        int active_after;
    };
    const Case cases[] = {
        {"one key of five", {4, 0, 3, 1, 2}, 4, {3}, {4, 0, 1, 2}, 4},
        {"one absent key equal to the active", {0, 1}, 9, {9}, {0, 1}, -1},
        {"three of six with the active", {5, 4, 3, 2, 1, 0}, 2, {0, 2, 4}, {5, 3, 1}, -1},
        {"two keys, active stays", {1, 2, 3, 4}, 2, {1, 3}, {2, 4}, 2},
        {"no key", {1, 2}, 1, {}, {1, 2}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List list = listOf(c.keys);
        list.activeKey = c.active;
        const int next = list.nextKey;
        list.remove(c.removed);
        EXPECT_EQ(keysInOrder(list), c.left);
        EXPECT_EQ(list.activeKey, c.active_after);
        EXPECT_EQ(list.nextKey, next);
        expectIndexConsistent(list);
        for (uint32_t k : c.removed) EXPECT_EQ(list.find(static_cast<int>(k)), nullptr);
    }
}

TEST(ElementList, ActiveKeyOfRemovedElementPassesToNextInsertion) {
    List list = listOf({0, 1});
    list.remove({0});
    EXPECT_EQ(list.activeKey, -1);
    list.insert(std::make_shared<Item>(9));
    EXPECT_EQ(list.activeKey, 9);
}

TEST(ElementList, ReorderFollowsTheSequenceAndSkipsUnknownKeys) {
    List list = listOf({0, 1, 2});
    list.reorder({2, 7, 0, 1});
    EXPECT_EQ(keysInOrder(list), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(list.nextKey, 3);
    expectIndexConsistent(list);
    EXPECT_EQ(list.keyList(), (std::vector<int32_t>{2, 0, 1}));
}

TEST(ElementList, FiltersAndKeySets) {
    List list;
    list.insert(std::make_shared<Item>(3, true));
    list.insert(std::make_shared<Item>(1, false));
    list.insert(std::make_shared<Item>(2, true));
    EXPECT_EQ(list.filtered(0).size(), 3u);
    EXPECT_EQ(keysOf(list.filtered(1)), (KeySet{2, 3}));
    EXPECT_EQ(list.keys(), (KeySet{1, 2, 3}));
    List empty;
    EXPECT_TRUE(empty.filtered(1).empty());
    EXPECT_TRUE(empty.keys().empty());
    EXPECT_EQ(empty.find(0), nullptr);
}

}  // namespace
}  // namespace quarvel
