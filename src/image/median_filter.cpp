#include "image/median_filter.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/select_kth.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace quarvel {
namespace {

// Orders a pair so that a holds the smaller value. half compares through float.
template <class T>
inline void sortPair(T& a, T& b) {
    if (b < a) std::swap(a, b);
}

// The middle element of 3, 5, 7 or 9 samples by fixed compare-exchange networks; more samples go
// through the linear-time selection.
template <class T>
T medianOf(T* s, long n) {
    switch (n) {
        case 1:
            return s[0];
        case 3:
            sortPair(s[0], s[1]);
            sortPair(s[1], s[2]);
            sortPair(s[0], s[1]);
            return s[1];
        case 5:
            sortPair(s[0], s[1]);
            sortPair(s[3], s[4]);
            sortPair(s[0], s[3]);
            sortPair(s[1], s[4]);
            sortPair(s[1], s[2]);
            sortPair(s[2], s[3]);
            sortPair(s[1], s[2]);
            return s[2];
        case 7:
            sortPair(s[0], s[5]);
            sortPair(s[0], s[3]);
            sortPair(s[1], s[6]);
            sortPair(s[2], s[4]);
            sortPair(s[0], s[1]);
            sortPair(s[3], s[5]);
            sortPair(s[2], s[6]);
            sortPair(s[2], s[3]);
            sortPair(s[3], s[6]);
            sortPair(s[4], s[5]);
            sortPair(s[1], s[4]);
            sortPair(s[1], s[3]);
            sortPair(s[3], s[4]);
            return s[3];
        case 9:
            sortPair(s[1], s[2]);
            sortPair(s[4], s[5]);
            sortPair(s[7], s[8]);
            sortPair(s[0], s[1]);
            sortPair(s[3], s[4]);
            sortPair(s[6], s[7]);
            sortPair(s[1], s[2]);
            sortPair(s[4], s[5]);
            sortPair(s[7], s[8]);
            sortPair(s[0], s[3]);
            sortPair(s[5], s[8]);
            sortPair(s[4], s[7]);
            sortPair(s[3], s[6]);
            sortPair(s[1], s[4]);
            sortPair(s[2], s[5]);
            sortPair(s[4], s[7]);
            sortPair(s[4], s[2]);
            sortPair(s[6], s[4]);
            sortPair(s[4], s[2]);
            return s[4];
        default:
            return selectKth(s, n, n / 2, 1L);
    }
}

// Samples in one scratch block for every thread of the team, checked so that no product wraps.
size_t scratchSamples(int kernel_size, int threads, size_t sample_bytes) {
    const size_t k = static_cast<size_t>(kernel_size);
    const size_t limit = std::numeric_limits<size_t>::max() / sample_bytes;
    if (k != 0 && k > limit / k) throw std::bad_alloc();
    const size_t per_thread = k * k;
    const size_t t = static_cast<size_t>(threads);
    if (per_thread != 0 && t > limit / per_thread) throw std::bad_alloc();
    return per_thread * t;
}

}  // namespace

template <class T>
typed_image<T> medianFilterImage(const typed_image<T>& image, int kernel_size, bool parallel) {
    if (image.data == nullptr) return typed_image<T>();
    if (image.channels != 1) throw std::runtime_error("Unsupported channel count");
    // Negative sizes would give empty windows; no caller means them, so they are refused too.
    if (kernel_size < 1 || kernel_size % 2 == 0) throw std::runtime_error("Invalid kernel size");
    const std::int64_t r = (kernel_size - 1) / 2;

    typed_image<T> out(image.width, image.height, image.channelLayout());
    const int threads = parallel ? maxThreadCount() : 1;

    // Every thread's window scratch is had before the parallel region, so a failed allocation
    // leaves this call as std::bad_alloc instead of ending the process.
    const size_t per_thread = static_cast<size_t>(kernel_size) * static_cast<size_t>(kernel_size);
    std::unique_ptr<T[]> scratch(new T[scratchSamples(kernel_size, threads, sizeof(T))]());

    const std::int64_t width = static_cast<std::int64_t>(image.width);
    const std::int64_t height = static_cast<std::int64_t>(image.height);
    StoredException failure;
#pragma omp parallel for schedule(static) num_threads(threads)
    for (std::int64_t y = 0; y < height; ++y) {
        if (failure.hasException()) continue;
        try {
            T* window = scratch.get() + static_cast<size_t>(threadIndex()) * per_thread;
            const std::int64_t y0 = y - r < 0 ? 0 : y - r;
            const std::int64_t y1 = y + r >= height ? height - 1 : y + r;
            T* dst = out.row(static_cast<size_t>(y));
            for (std::int64_t x = 0; x < width; ++x) {
                const std::int64_t x0 = x - r < 0 ? 0 : x - r;
                const std::int64_t x1 = x + r >= width ? width - 1 : x + r;
                long n = 0;
                for (std::int64_t yy = y0; yy <= y1; ++yy) {
                    const T* src = image.row(static_cast<size_t>(yy));
                    for (std::int64_t xx = x0; xx <= x1; ++xx) window[n++] = src[xx];
                }
                // An even count drops the last gathered sample so the median is a real sample.
                const long m = (n + 1) / 2;
                dst[x] = medianOf(window, 2 * m - 1);
            }
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();
    return out;
}

any_image medianFilterImage(const any_image& image, int kernel_size, bool parallel) {
    if (image.data == nullptr) return any_image();
    return dispatchDataType(image.type, [&](auto t) {
        using T = decltype(t);
        return any_image::fromTypedImage(
            medianFilterImage(typed_image<T>::fromAnyImage(image), kernel_size, parallel));
    });
}

template typed_image<signed char> medianFilterImage(const typed_image<signed char>&, int, bool);
template typed_image<unsigned char> medianFilterImage(const typed_image<unsigned char>&, int, bool);
template typed_image<short> medianFilterImage(const typed_image<short>&, int, bool);
template typed_image<unsigned short> medianFilterImage(const typed_image<unsigned short>&,
                                                       int,
                                                       bool);
template typed_image<half> medianFilterImage(const typed_image<half>&, int, bool);
template typed_image<int> medianFilterImage(const typed_image<int>&, int, bool);
template typed_image<unsigned int> medianFilterImage(const typed_image<unsigned int>&, int, bool);
template typed_image<float> medianFilterImage(const typed_image<float>&, int, bool);
template typed_image<long> medianFilterImage(const typed_image<long>&, int, bool);
template typed_image<unsigned long> medianFilterImage(const typed_image<unsigned long>&, int, bool);
template typed_image<double> medianFilterImage(const typed_image<double>&, int, bool);

}  // namespace quarvel
