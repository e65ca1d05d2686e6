#pragma once

#include "core/exceptions.h"

#include <cstdint>
#include <exception>

namespace quarvel {

// The one place that calls the OpenMP runtime, so no loop is ever duplicated under #ifdef.

// Processors available to this process.
int processorCount();
// Threads a parallel region started now would use.
int maxThreadCount();
// Threads for later parallel regions of the calling thread; values below 1 count as 1.
void setThreadCount(int count);
// Index of the calling thread in its team, 0 outside a parallel region.
int threadIndex();
// Size of the current team, 1 outside a parallel region.
int teamSize();
bool inParallelRegion();

// Sets the thread count for a scope and restores the previous one on leaving it.
class ThreadCountScope {
public:
    explicit ThreadCountScope(int count);
    ~ThreadCountScope();
    ThreadCountScope(const ThreadCountScope&) = delete;
    ThreadCountScope& operator=(const ThreadCountScope&) = delete;

private:
    int previous_;
};

// Runs body(i) for i in [0, count) on all threads, with a dynamic schedule. The first exception
// raised by any item is stored, the remaining items are skipped, and the exception is thrown
// again on the calling thread once the loop has ended. Progress reports made inside body are
// covered too, so a cancel stops the loop.
template <class Body>
void parallelFor(std::int64_t count, Body&& body) {
    StoredException failure;
#pragma omp parallel for schedule(dynamic)
    for (std::int64_t i = 0; i < count; ++i) {
        if (failure.hasException()) continue;
        try {
            body(i);
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();
}

}  // namespace quarvel
