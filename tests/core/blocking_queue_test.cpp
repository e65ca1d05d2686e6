#include "core/blocking_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quarvel {
namespace {

TEST(BlockingQueue, ItemsPassInOrderThroughABoundedQueue) {
    auto queue = std::make_shared<BlockingQueue<int>>(2);
    std::thread producer([queue] {
        for (int i = 0; i < 1000; ++i) queue->push(i);
        queue->close();
    });
    std::vector<int> received;
    int item = 0;
    while (queue->pop(item)) received.push_back(item);
    producer.join();
    ASSERT_EQ(received.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(received[static_cast<size_t>(i)], i);
}

TEST(BlockingQueue, ClosedQueueDeliversItsItemsThenEnds) {
    BlockingQueue<std::string> queue;
    queue.push("a");
    queue.push("b");
    queue.close();
    std::string item;
    EXPECT_TRUE(queue.pop(item));
    EXPECT_EQ(item, "a");
    EXPECT_TRUE(queue.pop(item));
    EXPECT_FALSE(queue.pop(item));
    queue.closeQuietly();
}

// A consumer that fails wakes the producer waiting for room; both ends, and the owner, see the
// same exception.
TEST(BlockingQueue, FailureReachesEveryThread) {
    auto queue = std::make_shared<BlockingQueue<int>>(1);
    std::string producer_saw;
    std::thread producer([queue, &producer_saw] {
        try {
            for (int i = 0;; ++i) queue->push(i);
        } catch (const std::exception& e) {
            producer_saw = e.what();
        }
    });
    std::thread consumer([queue] {
        try {
            int item = 0;
            queue->pop(item);
            throw std::runtime_error("Can't read depth map");
        } catch (...) {
            queue->setError();
        }
    });
    consumer.join();
    producer.join();
    EXPECT_EQ(producer_saw, "Can't read depth map");
    EXPECT_TRUE(queue->hasError());
    int item = 0;
    EXPECT_THROW(queue->pop(item), std::runtime_error);  // even with an item waiting
    EXPECT_THROW(queue->close(), std::runtime_error);
    queue->closeQuietly();
    try {
        throw std::logic_error("second");
    } catch (...) {
        queue->setError();
    }
    try {
        queue->rethrowError();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read depth map");
    }
}

// An owner stopping its stages stores a failure from outside any handler: a consumer waiting on
// an empty queue wakes with it, a null pointer stores nothing, and the first failure stays.
TEST(BlockingQueue, FailureGivenAsAValueWakesAWaitingConsumer) {
    auto queue = std::make_shared<BlockingQueue<int>>(1);
    queue->setError(std::exception_ptr());
    EXPECT_FALSE(queue->hasError());
    std::string consumer_saw;
    std::thread consumer([queue, &consumer_saw] {
        try {
            int item = 0;
            queue->pop(item);
        } catch (const std::exception& e) {
            consumer_saw = e.what();
        }
    });
    queue->setError(std::make_exception_ptr(std::runtime_error("stopped by its owner")));
    queue->setError(std::make_exception_ptr(std::logic_error("second")));
    consumer.join();
    EXPECT_EQ(consumer_saw, "stopped by its owner");
    EXPECT_THROW(queue->rethrowError(), std::runtime_error);
}

}  // namespace
}  // namespace quarvel
