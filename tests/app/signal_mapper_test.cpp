#include "app/signal_mapper.h"

#include "document/workspace.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace quarvel {
namespace {

// Receives the mapped notifications and records where and in which order they arrive.
class Receiver : public QObject {
public:
    void onModified(Workspace* doc, int flags) {
        calls.emplace_back(doc, flags);
        threads.push_back(QThread::currentThread());
    }
    std::vector<std::pair<Workspace*, int>> calls;
    std::vector<QThread*> threads;
};

class SignalMapperTest : public ::testing::Test {
protected:
    int argc_ = 1;
    char arg0_[8] = "quarvel";
    char* argv_[2] = {arg0_, nullptr};
    QCoreApplication app_{argc_, argv_};
    sigslot::signal_list2<Workspace*, int> signal_;
    Receiver receiver_;
};

TEST_F(SignalMapperTest, DeliversLaterInPostingOrderOnTheOwningThread) {
    SignalMapper mapper;
    QSignalSpy ready(&mapper, &SignalMapper::messageReady);
    mapper.map(signal_, &receiver_, &Receiver::onModified);
    auto doc = std::make_shared<Workspace>();
    mapper.setWorkspace(doc);

    std::thread worker([&] {
        signal_.emit(doc.get(), 1);
        signal_.emit(doc.get(), 2);
    });
    worker.join();
    EXPECT_TRUE(receiver_.calls.empty());
    EXPECT_EQ(ready.count(), 1);  // one batch, one signal

    QCoreApplication::processEvents();
    ASSERT_EQ(receiver_.calls.size(), 2u);
    EXPECT_EQ(receiver_.calls[0], std::make_pair(doc.get(), 1));
    EXPECT_EQ(receiver_.calls[1], std::make_pair(doc.get(), 2));
    EXPECT_EQ(receiver_.threads[0], QThread::currentThread());

    signal_.emit(doc.get(), 3);
    EXPECT_EQ(ready.count(), 2);  // the next batch
}

TEST_F(SignalMapperTest, DropsNotificationsOfDocumentsNoLongerShown) {
    SignalMapper mapper;
    mapper.map(signal_, &receiver_, &Receiver::onModified);
    auto old_doc = std::make_shared<Workspace>();
    auto new_doc = std::make_shared<Workspace>();
    mapper.setWorkspace(old_doc);

    signal_.emit(old_doc.get(), 1);  // queued while old_doc is current
    mapper.setWorkspace(new_doc);
    signal_.emit(old_doc.get(), 2);  // dropped when posted
    signal_.emit(new_doc.get(), 3);
    QCoreApplication::processEvents();
    ASSERT_EQ(receiver_.calls.size(), 1u);
    EXPECT_EQ(receiver_.calls[0], std::make_pair(new_doc.get(), 3));
}

TEST_F(SignalMapperTest, KeepsTheSubjectAliveUntilDelivery) {
    SignalMapper mapper;
    mapper.map(signal_, &receiver_, &Receiver::onModified);
    auto doc = std::make_shared<Workspace>();
    std::weak_ptr<Workspace> watch = doc;
    mapper.setWorkspace(doc);
    signal_.emit(doc.get(), 4);
    mapper.setWorkspace(nullptr);
    doc.reset();
    EXPECT_FALSE(watch.expired());  // the queued message still holds it
    QCoreApplication::processEvents();
    EXPECT_TRUE(receiver_.calls.empty());
    EXPECT_TRUE(watch.expired());
}

TEST_F(SignalMapperTest, ObjectsWithoutAnOwnerAreRefusedAndMapperRemovesItsConnections) {
    {
        SignalMapper mapper;
        mapper.map(signal_, &receiver_, &Receiver::onModified);
        mapper.map(signal_, static_cast<Receiver*>(nullptr), &Receiver::onModified);
        EXPECT_EQ(signal_.size(), 1u);
        Workspace unowned;
        EXPECT_THROW(signal_.emit(&unowned, 1), std::bad_weak_ptr);
    }
    EXPECT_EQ(signal_.size(), 0u);
}

}  // namespace
}  // namespace quarvel
