#include "align/descriptor_matchers.h"

#include "align/detail/hamming.h"
#include "core/cpu_info.h"

#include <cstring>
#include <limits>

namespace quarvel {
namespace feat {

bool abstract_matcher::build(const float*, int, int, bool) {
    return false;
}
bool abstract_matcher::build(const uint8_t*, int, int, bool) {
    return false;
}
bool abstract_matcher::match(const float*, int, int, int*, bool) {
    return false;
}
bool abstract_matcher::match(const uint8_t*, int, int, int*, bool) {
    return false;
}

namespace {

// The two nearest of count train rows of size bytes, compared in index order.
template <bool Hardware>
__attribute__((always_inline)) inline BestTwo<uint32_t> bestTwoRows(const uint8_t* query,
                                                                    const uint8_t* data,
                                                                    int size,
                                                                    int count) {
    BestTwo<uint32_t> r;
    r.bestDistance = std::numeric_limits<uint32_t>::max();
    r.secondDistance = std::numeric_limits<uint32_t>::max();
    const size_t stride = static_cast<size_t>(size);
    if (size == 64) {
        for (int j = 0; j < count; ++j)
            r.offer(j, detail::hamming64<Hardware>(query, data + static_cast<size_t>(j) * stride));
    } else {
        for (int j = 0; j < count; ++j)
            r.offer(j,
                    detail::hamming<Hardware>(query, data + static_cast<size_t>(j) * stride, size));
    }
    return r;
}

__attribute__((target("popcnt"))) BestTwo<uint32_t> bestTwoRowsPopcnt(const uint8_t* query,
                                                                      const uint8_t* data,
                                                                      int size,
                                                                      int count) {
    return bestTwoRows<true>(query, data, size, count);
}

BestTwo<uint32_t> bestTwoRowsPlain(const uint8_t* query, const uint8_t* data, int size, int count) {
    return bestTwoRows<false>(query, data, size, count);
}

__attribute__((target("popcnt"))) uint32_t hammingPopcnt(const uint8_t* a,
                                                         const uint8_t* b,
                                                         int size) {
    return detail::hamming<true>(a, b, size);
}

}  // namespace

namespace detail {

bool hardwarePopcount() {
    static const bool present =
        (cpuFeatures() & kCpuSse42) != 0 && __builtin_cpu_supports("popcnt") != 0;
    return present;
}

}  // namespace detail

std::unique_ptr<MatchScratch> abstract_matcher::makeScratch() const {
    return nullptr;
}
bool abstract_matcher::matchBlock(
    const float* queries, int stride, int count, int* result, MatchScratch*) {
    return match(queries, stride, count, result, false);
}
bool abstract_matcher::matchBlock(
    const uint8_t* queries, int size, int count, int* result, MatchScratch*) {
    return match(queries, size, count, result, false);
}

uint32_t hammingDistance(const uint8_t* a, const uint8_t* b, int size) {
    return detail::hardwarePopcount() ? hammingPopcnt(a, b, size)
                                      : detail::hamming<false>(a, b, size);
}

bool BruteForceMatcher::build(const float* data, int dimension, int count, bool) {
    data_ = data;
    dimension_ = dimension;
    count_ = count;
    return true;
}

BestTwo<float> BruteForceMatcher::findBestTwo(const float* query) const {
    BestTwo<float> r;
    r.bestDistance = std::numeric_limits<float>::max();
    r.secondDistance = std::numeric_limits<float>::max();
    const int blocks = dimension_ / 4 * 4;
    for (int j = 0; j < count_; ++j) {
        const float* row = data_ + static_cast<size_t>(j) * static_cast<size_t>(dimension_);
        float d = 0.0f;
        int k = 0;
        bool abandoned = false;
        for (; k < blocks; k += 4) {
            const float d0 = query[k] - row[k];
            const float d1 = query[k + 1] - row[k + 1];
            const float d2 = query[k + 2] - row[k + 2];
            const float d3 = query[k + 3] - row[k + 3];
            d += d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
            if (d >= r.secondDistance) {
                abandoned = true;
                break;
            }
        }
        if (abandoned) continue;
        for (; k < dimension_; ++k) {
            const float e = query[k] - row[k];
            d += e * e;
        }
        r.offer(j, d);
    }
    return r;
}

bool BruteForceMatcher::match(
    const float* queries, int stride, int count, int* result, bool parallel) {
    auto one = [&](std::int64_t i) {
        const BestTwo<float> b = findBestTwo(queries + i * stride);
        result[i] =
            b.secondIndex >= 0 && ratio_ * b.secondDistance > b.bestDistance ? b.bestIndex : -1;
    };
    if (parallel) {
#pragma omp parallel for schedule(dynamic, 10) if (count > 32)
        for (std::int64_t i = 0; i < count; ++i) one(i);
    } else {
        for (std::int64_t i = 0; i < count; ++i) one(i);
    }
    return true;
}

bool BruteForceMatcherHamming::build(const uint8_t* data, int size, int count, bool) {
    data_ = data;
    size_ = size;
    count_ = count;
    return true;
}

BestTwo<uint32_t> BruteForceMatcherHamming::findBestTwo(const uint8_t* query) const {
    return detail::hardwarePopcount() ? bestTwoRowsPopcnt(query, data_, size_, count_)
                                      : bestTwoRowsPlain(query, data_, size_, count_);
}

bool BruteForceMatcherHamming::match(
    const uint8_t* queries, int, int count, int* result, bool parallel) {
    auto one = [&](std::int64_t i) {
        const BestTwo<uint32_t> b = findBestTwo(queries + i * size_);
        result[i] = b.secondIndex >= 0 &&
                            b.bestDistance + static_cast<uint32_t>(threshold_) <= b.secondDistance
                        ? b.bestIndex
                        : -1;
    };
    if (parallel) {
#pragma omp parallel for schedule(dynamic, 10) if (count > 32)
        for (std::int64_t i = 0; i < count; ++i) one(i);
    } else {
        for (std::int64_t i = 0; i < count; ++i) one(i);
    }
    return true;
}

}  // namespace feat
}  // namespace quarvel
