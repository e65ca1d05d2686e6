#include "document/workspace.h"

#include "core/mutex.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quarvel {
namespace {

struct Listener {
    void onModified(Workspace* doc, int flags) { calls.emplace_back(doc, flags); }
    std::vector<std::pair<Workspace*, int>> calls;
};

class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override { Workspace::modifiedSignal().connect(&listener, &Listener::onModified); }
    void TearDown() override { Workspace::modifiedSignal().disconnect(&listener); }
    Listener listener;
};

TEST_F(WorkspaceTest, NewDocumentIsLoadedModifiedAndUntitled) {
    auto doc = std::make_shared<Workspace>();
    EXPECT_EQ(doc->type(), 1);
    EXPECT_EQ(doc->key(), -1);
    EXPECT_TRUE(doc->isLoaded());
    EXPECT_TRUE(doc->isModified(false));
    EXPECT_FALSE(doc->isReadOnly());
    EXPECT_EQ(doc->path(), "");
    doc->setPath("/a/b.qvx");
    EXPECT_EQ(doc->path(), "/a/b.qvx");
    EXPECT_TRUE(listener.calls.empty());
}

TEST_F(WorkspaceTest, ChangesAreAnnouncedUnlessBlockedOrFlagless) {
    auto doc = std::make_shared<Workspace>();
    doc->setModifiedFlag(false, true);
    EXPECT_FALSE(doc->isModified(true));

    doc->setModified(true, 0);  // marks without a notification
    EXPECT_TRUE(doc->isModified(false));
    EXPECT_TRUE(listener.calls.empty());

    doc->setModified(true, 2);
    doc->markModified();
    ASSERT_EQ(listener.calls.size(), 2u);
    EXPECT_EQ(listener.calls[0], std::make_pair(doc.get(), 2));
    EXPECT_EQ(listener.calls[1], std::make_pair(doc.get(), 4));

    EXPECT_FALSE(doc->blockSignals(true));
    doc->setModified(false, 1);
    EXPECT_FALSE(doc->isModified(false));
    EXPECT_TRUE(doc->blockSignals(false));
    EXPECT_EQ(listener.calls.size(), 2u);
}

TEST(Object, TypeLocksAreSharedPerTypeCode) {
    EXPECT_EQ(&Object::typeLock(30), &Object::typeLock(30));
    EXPECT_NE(&Object::typeLock(30), &Object::typeLock(29));
    EXPECT_EQ(&Object::typeLock(31), &Object::typeLock(1000));
    EXPECT_EQ(&Object::typeLock(31), &Object::typeLock(-1));
    Workspace a, b;
    EXPECT_EQ(&a.mutex(), &b.mutex());
    EXPECT_EQ(&a.mutex(), &Object::typeLock(1));
}

TEST(SignalList, ReceiverThatDisconnectsItselfDoesNotStopTheOthers) {
    sigslot::signal_list2<Workspace*, int> signal;
    struct Quitter {
        sigslot::signal_list2<Workspace*, int>* signal;
        int calls = 0;
        void on(Workspace*, int) {
            ++calls;
            signal->disconnect(this);
        }
    };
    Quitter quitter{&signal};
    Listener after;
    signal.connect(&quitter, &Quitter::on);
    signal.connect(&after, &Listener::onModified);
    signal.emit(nullptr, 5);
    signal.emit(nullptr, 6);
    EXPECT_EQ(quitter.calls, 1);
    ASSERT_EQ(after.calls.size(), 2u);
    EXPECT_EQ(after.calls[1].second, 6);
}

}  // namespace
}  // namespace quarvel
