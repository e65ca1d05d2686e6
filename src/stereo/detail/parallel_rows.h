#pragma once

#include "core/exceptions.h"

#include <cstdint>
#include <exception>

namespace quarvel {
namespace detail {

// Runs body(i) for i in [0, count) split into equal contiguous blocks, one per thread; the first
// exception is kept and thrown again after the loop, the rest of the items are skipped.
template <class Body>
void parallelRows(std::int64_t count, Body&& body) {
    StoredException failure;
#pragma omp parallel for schedule(static)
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

}  // namespace detail
}  // namespace quarvel
