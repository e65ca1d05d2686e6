#include "image/ops/kernels/distance_transform.h"

#include "core/parallel.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quarvel {

namespace {

// Scratch of one thread for lines of up to n samples: the line's values, the envelope boundaries
// and the parabola roots.
struct LineWork {
    float* f;
    float* z;
    int64_t* v;
};

float* pixelAt(float* image, size_t stride_bytes, size_t x, size_t y) {
    return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(image) + y * stride_bytes) + x;
}

// One-dimensional transform of f(0 .. n-1); writes the result through `out` at step `step` floats.
void transformLine(const LineWork& w, int64_t n, float* out, size_t step) {
    const float* f = w.f;
    float* z = w.z;
    int64_t* v = w.v;
    const float end = static_cast<float>(n + 1);
    int64_t k = 0;
    v[0] = 0;
    z[0] = -1.0f;
    z[1] = end;
    for (int64_t q = 1; q < n; ++q) {
        float s = 0.0f;
        while (true) {
            const int64_t vk = v[k];
            s = ((f[q] - f[vk]) / static_cast<float>(q - vk) + static_cast<float>(q + vk)) * 0.5f;
            if (s > z[k]) break;
            --k;
            if (k < 0) break;
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = end;
    }
    int64_t index = 0;
    for (int64_t p = 0; p < n; ++p) {
        const float position = static_cast<float>(p);
        while (z[index + 1] < position) ++index;
        const float d = static_cast<float>(p - v[index]);
        out[static_cast<size_t>(p) * step] = d * d + f[v[index]];
    }
}

void squaredTransform(
    float* image, size_t stride_bytes, size_t width, size_t height, bool parallel) {
    if (!image || width == 0 || height == 0) return;
    const int threads = parallel ? std::max(1, maxThreadCount()) : 1;
    const size_t n = std::max(width, height);
    // All scratch before the image is touched.
    std::vector<float> values(static_cast<size_t>(threads) * (2 * n + 1));
    std::vector<int64_t> roots(static_cast<size_t>(threads) * n);
    const size_t stride = stride_bytes / sizeof(float);
    const int64_t columns = static_cast<int64_t>(width);
    const int64_t rows = static_cast<int64_t>(height);

#pragma omp parallel num_threads(threads) if (parallel)
    {
        const size_t t = static_cast<size_t>(threadIndex());
        const LineWork work{values.data() + t * (2 * n + 1),
                            values.data() + t * (2 * n + 1) + n,
                            roots.data() + t * n};
#pragma omp for schedule(static)
        for (int64_t x = 0; x < columns; ++x) {
            float* column = pixelAt(image, stride_bytes, static_cast<size_t>(x), 0);
            for (int64_t y = 0; y < rows; ++y) work.f[y] = column[static_cast<size_t>(y) * stride];
            transformLine(work, rows, column, stride);
        }
#pragma omp for schedule(static)
        for (int64_t y = 0; y < rows; ++y) {
            float* row = pixelAt(image, stride_bytes, 0, static_cast<size_t>(y));
            std::copy(row, row + width, work.f);
            transformLine(work, columns, row, 1);
        }
    }
}

}  // namespace

void squaredDistanceTransform(float* image, size_t stride_bytes, size_t width, size_t height) {
    squaredTransform(image, stride_bytes, width, height, true);
}

void squaredDistanceTransformSerial(float* image,
                                    size_t stride_bytes,
                                    size_t width,
                                    size_t height) {
    squaredTransform(image, stride_bytes, width, height, false);
}

void cityBlockDistanceTransform(float* image, size_t stride_bytes, size_t width, size_t height) {
    if (!image || width == 0 || height == 0) return;
    const size_t stride = stride_bytes / sizeof(float);
    const int64_t columns = static_cast<int64_t>(width);
    const int64_t rows = static_cast<int64_t>(height);
#pragma omp parallel for schedule(static)
    for (int64_t x = 0; x < columns; ++x) {
        float* c = image + static_cast<size_t>(x);
        for (size_t j = 1; j < height; ++j)
            c[j * stride] = std::min(c[j * stride], c[(j - 1) * stride] + 1.0f);
        for (size_t j = height - 1; j-- > 0;)
            c[j * stride] = std::min(c[j * stride], c[(j + 1) * stride] + 1.0f);
    }
#pragma omp parallel for schedule(static)
    for (int64_t y = 0; y < rows; ++y) {
        float* r = image + static_cast<size_t>(y) * stride;
        for (size_t i = 1; i < width; ++i) r[i] = std::min(r[i], r[i - 1] + 1.0f);
        for (size_t i = width - 1; i-- > 0;) r[i] = std::min(r[i], r[i + 1] + 1.0f);
    }
}

}  // namespace quarvel
