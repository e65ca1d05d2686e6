#include "align/descriptor_matchers.h"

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

uint32_t hammingDistance(const uint8_t* a, const uint8_t* b, int size) {
    uint32_t bits = 0;
    int i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        bits += static_cast<uint32_t>(__builtin_popcountll(x ^ y));
    }
    if (i + 4 <= size) {
        uint32_t x;
        uint32_t y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        bits += static_cast<uint32_t>(__builtin_popcount(x ^ y));
        i += 4;
    }
    if (i + 2 <= size) {
        uint16_t x;
        uint16_t y;
        std::memcpy(&x, a + i, 2);
        std::memcpy(&y, b + i, 2);
        bits += static_cast<uint32_t>(__builtin_popcount(static_cast<unsigned>(x ^ y)));
        i += 2;
    }
    if (i < size) bits += static_cast<uint32_t>(__builtin_popcount(a[i] ^ b[i]));
    return bits;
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
    BestTwo<uint32_t> r;
    r.bestDistance = std::numeric_limits<uint32_t>::max();
    r.secondDistance = std::numeric_limits<uint32_t>::max();
    for (int j = 0; j < count_; ++j) {
        const uint32_t d = hammingDistance(
            query, data_ + static_cast<size_t>(j) * static_cast<size_t>(size_), size_);
        r.offer(j, d);
    }
    return r;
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
