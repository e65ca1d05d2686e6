#include "core/exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <thread>

namespace quarvel {
namespace {

TEST(ThrowFileError, MessageCarriesSystemTextNumberAndPath) {
    try {
        throwFileError("Can't open file", ENOENT, "/data/a.tif");
        FAIL() << "no exception";
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("Can't open file: ") + std::strerror(ENOENT) + " (" +
                      std::to_string(ENOENT) + "): /data/a.tif");
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_EQ(e.code().category(), std::system_category());
    }
}

TEST(ThrowFileError, WithoutErrorNumberGivesTextAndPath) {
    try {
        throwFileError("Can't read mesh", 0, "m.ply");
        FAIL() << "no exception";
    } catch (const file_io_error& e) {
        EXPECT_STREQ(e.what(), "Can't read mesh: m.ply");
        EXPECT_EQ(e.code().value(), 0);
    }
}

TEST(ExceptionFamily, FixedMessagesAndBases) {
    EXPECT_STREQ(aborted().what(), "Aborted by user");
    EXPECT_STREQ(opencl_not_found().what(), "OpenCL not found");
    EXPECT_STREQ(vertical_datum_missing().what(), "Vertical datum missing");
    EXPECT_STREQ(vertical_datum_range().what(), "Vertical datum out of range");
    EXPECT_STREQ(null_point_cloud_projections().what(), "Null point cloud projections");
    EXPECT_STREQ(null_tiled_model().what(), "Null tiled model");
    const permanent_error& as_permanent = null_chunk();
    EXPECT_STREQ(as_permanent.what(), "Null chunk");
    const file_io_error& as_file = project_io_error("Can't read project: p.psx");
    EXPECT_STREQ(as_file.what(), "Can't read project: p.psx");
}

// Stores whatever `thrower` raises, the way a parallel loop body does.
void storeFrom(StoredException& stored, const std::function<void()>& thrower) {
    try {
        thrower();
    } catch (const std::exception& e) {
        stored.store(e);
    } catch (...) {
        stored.storeUnknown();
    }
}

TEST(StoredException, RethrowsEachKindAsTheTableSays) {
    auto expect_runtime = [](const StoredException& s, const char* message) {
        try {
            s.rethrow();
            FAIL() << "nothing thrown";
        } catch (const permanent_error&) {
            FAIL() << "kept a subclass type";
        } catch (const file_io_error&) {
            FAIL() << "kept a subclass type";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(typeid(e), typeid(std::runtime_error));
            EXPECT_STREQ(e.what(), message);
        }
    };
    struct Case {
        const char* name;
        std::function<void()> thrower;
        int code;
        std::function<void(const StoredException&)> check;
    };
    const Case cases[] = {
        {"null_chunk",
         [] { throw null_chunk(); },
         1,
         [&](const StoredException& s) { expect_runtime(s, "Null chunk"); }},
        {"file_io_error",
         [] { throw file_io_error("Can't open file: x"); },
         1,
         [&](const StoredException& s) { expect_runtime(s, "Can't open file: x"); }},
        {"not a std::exception",
         [] { throw 42; },
         1,
         [&](const StoredException& s) {
             EXPECT_EQ(s.message(), "Unexpected error");
             expect_runtime(s, "Unexpected error");
         }},
        {"bad_alloc",
         [] { throw std::bad_alloc(); },
         2,
         [](const StoredException& s) { EXPECT_THROW(s.rethrow(), std::bad_alloc); }},
        {"runtime_error",
         [] { throw std::runtime_error("x"); },
         3,
         [&](const StoredException& s) { expect_runtime(s, "x"); }},
        {"aborted",
         [] { throw aborted(); },
         4,
         [](const StoredException& s) { EXPECT_THROW(s.rethrow(), aborted); }},
        {"memory_error",
         [] { throw memory_error("Out of range pair index"); },
         5,
         [](const StoredException& s) {
             try {
                 s.rethrow();
                 FAIL();
             } catch (const memory_error& e) {
                 EXPECT_STREQ(e.what(), "Out of range pair index");
             }
         }},
        {"opencl_not_found",
         [] { throw opencl_not_found(); },
         6,
         [](const StoredException& s) { EXPECT_THROW(s.rethrow(), opencl_not_found); }},
        {"project_io_error",
         [] {
             throw project_io_error("Can't read project: a",
                                    std::error_code(EACCES, std::system_category()));
         },
         7,
         [](const StoredException& s) {
             try {
                 s.rethrow();
                 FAIL();
             } catch (const project_io_error& e) {
                 EXPECT_STREQ(e.what(), "Can't read project: a");
                 EXPECT_EQ(e.code().value(), 0);
             }
         }},
        {"vertical_datum_missing",
         [] { throw vertical_datum_missing(); },
         8,
         [](const StoredException& s) { EXPECT_THROW(s.rethrow(), vertical_datum_missing); }},
        {"vertical_datum_range",
         [] { throw vertical_datum_range(); },
         9,
         [](const StoredException& s) { EXPECT_THROW(s.rethrow(), vertical_datum_range); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoredException stored;
        storeFrom(stored, c.thrower);
        EXPECT_EQ(stored.code.load(), c.code);
        c.check(stored);
    }
}

TEST(StoredException, EmptyDoesNothing) {
    StoredException stored;
    EXPECT_NO_THROW(stored.rethrow());
    EXPECT_EQ(stored.message(), "");
}

TEST(StoredException, FirstExceptionWinsAndClearResets) {
    StoredException stored;
    stored.store(std::runtime_error("first"));
    stored.store(aborted());
    EXPECT_EQ(stored.code.load(), 3);
    EXPECT_EQ(stored.message(), "first");
    stored.clear();
    EXPECT_EQ(stored.code.load(), 0);
    stored.store(aborted());
    EXPECT_THROW(stored.rethrow(), aborted);
}

TEST(StoredException, ConcurrentFailuresKeepExactlyOne) {
    for (int round = 0; round < 50; ++round) {
        StoredException stored;
        std::thread a([&] { stored.store(aborted()); });
        std::thread b([&] { stored.store(std::runtime_error("x")); });
        a.join();
        b.join();
        const int code = stored.code.load();
        ASSERT_TRUE(code == 3 || code == 4) << code;
        EXPECT_EQ(stored.message(), code == 3 ? "x" : "Aborted by user");
    }
}

}  // namespace
}  // namespace quarvel
