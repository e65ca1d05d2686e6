#include "core/shared_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace quarvel {
namespace {

TEST(SharedBuffer, CopiesShareOneBlockThatOutlivesTheFirstHandle) {
    auto* first = new SharedBuffer(64);
    ASSERT_NE(first->data(), nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first->data()) % 16, 0u);
    std::memset(first->data(), 0xAB, 64);
    SharedBuffer copy(*first);
    EXPECT_EQ(copy.data(), first->data());
    EXPECT_EQ(copy.useCount(), 2);
    delete first;
    EXPECT_EQ(copy.useCount(), 1);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(copy.data()[i], 0xAB);
}

TEST(SharedBuffer, SelfAssignmentKeepsTheBlock) {
    SharedBuffer buffer(8);
    unsigned char* bytes = buffer.data();
    SharedBuffer& same = buffer;
    buffer = same;
    EXPECT_EQ(buffer.data(), bytes);
    EXPECT_EQ(buffer.useCount(), 1);
}

TEST(SharedBuffer, AssignmentReleasesTheOldBlock) {
    SharedBuffer a(4);
    SharedBuffer b(4);
    SharedBuffer keep_a(a);
    a = b;
    EXPECT_EQ(a.data(), b.data());
    EXPECT_EQ(b.useCount(), 2);
    EXPECT_EQ(keep_a.useCount(), 1);
}

TEST(SharedBuffer, EmptyHandlesCopyAssignAndSwap) {
    SharedBuffer empty;
    SharedBuffer copy(empty);
    SharedBuffer assigned(16);
    assigned = empty;
    EXPECT_EQ(copy.data(), nullptr);
    EXPECT_EQ(assigned.data(), nullptr);
    EXPECT_EQ(empty.useCount(), 0);
    SharedBuffer full(16);
    unsigned char* bytes = full.data();
    empty.swap(full);
    EXPECT_EQ(empty.data(), bytes);
    EXPECT_EQ(full.data(), nullptr);
    EXPECT_EQ(empty.useCount(), 1);
}

TEST(SharedBuffer, ImpossibleSizeThrowsBadAlloc) {
    EXPECT_THROW(SharedBuffer(static_cast<std::size_t>(-8)), std::bad_alloc);
}

TEST(SharedBuffer, CopiesInManyThreadsKeepTheCountExact) {
    SharedBuffer buffer(32);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&buffer] {
            for (int i = 0; i < 10000; ++i) {
                SharedBuffer copy(buffer);
                SharedBuffer other;
                other = copy;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(buffer.useCount(), 1);
}

}  // namespace
}  // namespace quarvel
