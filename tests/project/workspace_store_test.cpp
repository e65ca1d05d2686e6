#include "project/workspace_store.h"

#include "core/xml_document.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(WorkspaceStore, KeyDifferenceIsAscendingAndIgnoresKeysOnlyInSecond) {
    EXPECT_EQ(keyDifference({5, 1, 3, 0xFFFFFFFFu}, {3, 7}), (KeySet{1, 5, 0xFFFFFFFFu}));
    EXPECT_TRUE(keyDifference({}, {1, 2}).empty());
    EXPECT_TRUE(keyDifference({1, 2}, {1, 2}).empty());
}

TEST(WorkspaceStore, EmptyFilterAllowsEveryItemAndAFilterOnlyItsOwn) {
    WorkspaceStore store;
    for (int item = 0; item < WorkspaceStore::kItemCount; ++item) EXPECT_TRUE(store.allows(item));
    store.setItems({WorkspaceStore::ItemCameras, WorkspaceStore::ItemSensors});
    EXPECT_TRUE(store.allows(WorkspaceStore::ItemCameras));
    EXPECT_TRUE(store.allows(WorkspaceStore::ItemSensors));
    EXPECT_FALSE(store.allows(WorkspaceStore::ItemMarkers));
    store.setItems(store.items());  // its own filter: unchanged
    EXPECT_EQ(store.items().size(), 2u);
}

TEST(WorkspaceStore, PropertyWritersAppendNameAndValue) {
    XML::Node node("sensor");
    writeDoubleProperty(&node, "focal_length", 24.5);
    writeBoolProperty(&node, "fixed", false);
    writeDoubleProperty(nullptr, "ignored", 1);
    ASSERT_EQ(node.childCount(), 2u);
    EXPECT_EQ(node.child(0)->name, "property");
    EXPECT_EQ(node.child(0)->property("name", ""), "focal_length");
    EXPECT_EQ(node.child(0)->property("value", ""), "24.5");
    EXPECT_EQ(node.child(1)->property("name", ""), "fixed");
    EXPECT_EQ(node.child(1)->property("value", ""), "0");
}

}  // namespace
}  // namespace quarvel
