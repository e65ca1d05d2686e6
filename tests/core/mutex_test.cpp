#include "core/mutex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <thread>

namespace quarvel {
namespace {

const void* address(std::uintptr_t value) {
    return reinterpret_cast<const void*>(value);
}

TEST(MutexPool, AddressesShareSlotsBySixteenByteBlocks) {
    MutexPool& pool = MutexPool::instance();
    EXPECT_EQ(&pool, &MutexPool::instance());
    EXPECT_EQ(&pool.mutexFor(address(0x1000)), &pool.mutexFor(address(0x1000)));
    EXPECT_EQ(&pool.mutexFor(address(0x1000)), &pool.mutexFor(address(0x2000)));
    EXPECT_EQ(&pool.mutexFor(address(0x1000)), &pool.mutexFor(address(0x100f)));
    EXPECT_NE(&pool.mutexFor(address(0x1000)), &pool.mutexFor(address(0x1010)));
}

TEST(MutexPool, ReturnsTheMutexUnlocked) {
    Mutex& m = MutexPool::instance().mutexFor(address(0x3450));
    ASSERT_TRUE(m.tryLock());
    m.unlock();
}

TEST(Mutex, TryLockFailsAtOnceWhileAnotherThreadHoldsIt) {
    Mutex m;
    m.lock();
    bool acquired = true;
    std::thread other([&] { acquired = m.tryLock(); });
    other.join();
    EXPECT_FALSE(acquired);
    m.unlock();
    std::thread again([&] {
        acquired = m.tryLock();
        if (acquired) m.unlock();
    });
    again.join();
    EXPECT_TRUE(acquired);
}

TEST(MutexLock, EarlyReleaseLeavesTheMutexFree) {
    Mutex m;
    {
        MutexLock lock(m);
        EXPECT_TRUE(lock.isLocked());
        lock.unlock();
        EXPECT_FALSE(lock.isLocked());
        ASSERT_TRUE(m.tryLock());  // free right after the early release
        m.unlock();
    }
    ASSERT_TRUE(m.tryLock());  // the destructor did not unlock a second time
    m.unlock();
}

TEST(MutexLock, UnlocksWhenAnExceptionLeavesTheScope) {
    Mutex m;
    try {
        MutexLock lock(m);
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(m.tryLock());
    m.unlock();
}

TEST(MutexLock, SerialisesConcurrentWriters) {
    Mutex m;
    long counter = 0;
    std::thread workers[4];
    for (auto& w : workers) {
        w = std::thread([&] {
            for (int i = 0; i < 20000; ++i) {
                MutexLock lock(m);
                ++counter;
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(counter, 80000);
}

}  // namespace
}  // namespace quarvel
