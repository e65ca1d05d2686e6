#include "image/ops/kernels/separable_filter.h"

#include "core/cpu_info.h"
#include "core/parallel.h"
#include "core/row_filter_kernels.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace quarvel {

namespace {

constexpr size_t kAlign = 64;

size_t roundUp(size_t value, size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// Adds b to a, reporting overflow instead of wrapping.
bool addSize(size_t& a, size_t b) {
    if (a > std::numeric_limits<size_t>::max() - b) return false;
    a += b;
    return true;
}

bool mulSize(size_t a, size_t b, size_t& out) {
    if (a != 0 && b > std::numeric_limits<size_t>::max() / a) return false;
    out = a * b;
    return true;
}

struct AlignedBlock {
    void* ptr = nullptr;
    explicit AlignedBlock(size_t bytes)
        : ptr(::operator new(std::max<size_t>(bytes, 1), std::align_val_t(kAlign), std::nothrow)) {}
    ~AlignedBlock() {
        if (ptr) ::operator delete(ptr, std::align_val_t(kAlign));
    }
    AlignedBlock(const AlignedBlock&) = delete;
    AlignedBlock& operator=(const AlignedBlock&) = delete;
};

// Everything one call needs, carved out of one aligned block: per thread a row-pointer array, a
// padded copy of the source row and a double accumulator row; then the row-filtered image, whose
// rows are padded to a multiple of four floats so each starts 16-byte aligned.
struct FilterPlan {
    size_t samples = 0;       // width * channels
    size_t line_samples = 0;  // samples of the padded source row
    size_t inter_stride = 0;  // floats between intermediate rows
    size_t per_thread_bytes = 0;
    size_t pointers_bytes = 0;
    size_t line_bytes = 0;
    size_t total_bytes = 0;
};

bool makePlan(size_t width,
              size_t inter_rows,
              int channels,
              int row_length,
              int column_length,
              int threads,
              FilterPlan& plan) {
    const size_t c = static_cast<size_t>(channels);
    const size_t r = static_cast<size_t>(row_length / 2);
    if (!mulSize(width, c, plan.samples)) return false;
    size_t padded_width = width;
    if (!addSize(padded_width, 2 * r)) return false;
    if (!mulSize(padded_width, c, plan.line_samples)) return false;
    plan.inter_stride = roundUp(plan.samples, 4);
    if (plan.inter_stride < plan.samples) return false;
    plan.pointers_bytes = roundUp(sizeof(float*) * static_cast<size_t>(column_length), kAlign);
    size_t line_bytes = 0;
    if (!mulSize(plan.line_samples, sizeof(float), line_bytes)) return false;
    plan.line_bytes = roundUp(line_bytes, kAlign);
    size_t acc_bytes = 0;
    if (!mulSize(plan.samples, sizeof(double), acc_bytes)) return false;
    size_t per_thread = plan.pointers_bytes;
    if (!addSize(per_thread, plan.line_bytes) || !addSize(per_thread, roundUp(acc_bytes, kAlign)))
        return false;
    plan.per_thread_bytes = per_thread;
    size_t all_threads = 0;
    if (!mulSize(per_thread, static_cast<size_t>(threads), all_threads)) return false;
    size_t inter_bytes = 0;
    size_t inter_samples = 0;
    if (!mulSize(plan.inter_stride, inter_rows, inter_samples)) return false;
    if (!mulSize(inter_samples, sizeof(float), inter_bytes)) return false;
    plan.total_bytes = all_threads;
    return addSize(plan.total_bytes, inter_bytes);
}

struct ThreadScratch {
    const float** rows;
    float* line;
    double* acc;
};

ThreadScratch scratchOf(unsigned char* base, const FilterPlan& plan, int thread) {
    unsigned char* p = base + plan.per_thread_bytes * static_cast<size_t>(thread);
    ThreadScratch s;
    s.rows = reinterpret_cast<const float**>(p);
    s.line = reinterpret_cast<float*>(p + plan.pointers_bytes);
    s.acc = reinterpret_cast<double*>(p + plan.pointers_bytes + plan.line_bytes);
    return s;
}

struct Kernel {
    const float* taps;
    int length;
    int centre;
    int symmetry;
};

// Single-precision vector column pass: results agree with the double-precision plain pass up to
// single-precision rounding; one processor and flag always give the same bytes.
void filterColumnVector(const float* const* rows, float* out, size_t n, const Kernel& k) {
    const int32_t width = static_cast<int32_t>(n);
    if (k.symmetry == kKernelSymmetric)
        combineRowsSymmetric(rows, out, width, k.taps, k.length);
    else if (k.symmetry == kKernelAntisymmetric)
        combineRowsAntisymmetric(rows, out, width, k.taps, k.length);
    else
        combineRowsWeighted(rows, out, width, k.taps, k.length);
}

// Row pass of one row. The source row is first copied into a line padded by the kernel radius on
// both sides with the edge pixels (channel by channel), so the sums below need no bounds tests and
// every output sample follows the same order of additions.
void filterRow(const float* src, float* out, float* line, size_t width, size_t c, const Kernel& k) {
    const size_t n = width * c;
    const size_t r = static_cast<size_t>(k.centre);
    for (size_t i = 0; i < r; ++i) {
        std::memcpy(line + i * c, src, c * sizeof(float));
        std::memcpy(line + (r + width + i) * c, src + (width - 1) * c, c * sizeof(float));
    }
    std::memcpy(line + r * c, src, n * sizeof(float));
    const float* centre = line + r * c;
    const float* taps = k.taps + r;
    const float k0 = taps[0];
    for (size_t i = 0; i < n; ++i) out[i] = k0 * centre[i];
    // A row shorter than the kernel always uses the general form, as the border samples then
    // repeat on both sides of many outputs.
    const int form = width < static_cast<size_t>(k.length) ? kKernelGeneral : k.symmetry;
    for (size_t j = 1; j <= r; ++j) {
        const float* ahead = centre + j * c;
        const float* behind = centre - j * c;
        const float kp = taps[j];
        const float km = taps[-static_cast<std::ptrdiff_t>(j)];
        if (form == kKernelSymmetric) {
            for (size_t i = 0; i < n; ++i) out[i] += kp * (ahead[i] + behind[i]);
        } else if (form == kKernelAntisymmetric) {
            for (size_t i = 0; i < n; ++i) out[i] += kp * (ahead[i] - behind[i]);
        } else {
            for (size_t i = 0; i < n; ++i) out[i] += kp * ahead[i] + km * behind[i];
        }
    }
}

// Column pass of one output row from the clamped intermediate rows: double accumulation, one
// rounding to float per sample.
void filterColumn(const float* const* rows, float* out, double* acc, size_t n, const Kernel& k) {
    const int c = k.centre;
    if (k.symmetry == kKernelGeneral) {
        const double k0 = k.taps[0];
        for (size_t i = 0; i < n; ++i) acc[i] = k0 * static_cast<double>(rows[0][i]);
        for (int t = 1; t < k.length; ++t) {
            const double kt = k.taps[t];
            const float* row = rows[t];
            for (size_t i = 0; i < n; ++i) acc[i] += kt * static_cast<double>(row[i]);
        }
    } else {
        const double kc = k.taps[c];
        const float* centre = rows[c];
        for (size_t i = 0; i < n; ++i) acc[i] = kc * static_cast<double>(centre[i]);
        const bool symmetric = k.symmetry == kKernelSymmetric;
        for (int j = 1; j <= c; ++j) {
            const double kj = k.taps[c + j];
            const float* ahead = rows[c + j];
            const float* behind = rows[c - j];
            if (symmetric) {
                for (size_t i = 0; i < n; ++i)
                    acc[i] += kj * (static_cast<double>(ahead[i]) + static_cast<double>(behind[i]));
            } else {
                for (size_t i = 0; i < n; ++i)
                    acc[i] += kj * (static_cast<double>(ahead[i]) - static_cast<double>(behind[i]));
            }
        }
    }
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(acc[i]);
}

void gatherRows(const float** rows,
                const float* inter,
                size_t stride,
                int64_t y,
                int64_t height,
                const Kernel& k) {
    for (int t = 0; t < k.length; ++t) {
        const int64_t row = std::clamp<int64_t>(y - k.centre + t, 0, height - 1);
        rows[t] = inter + static_cast<size_t>(row) * stride;
    }
}

// True when the rows of the two images share memory (the usual case being the same buffer).
bool buffersOverlap(const float* src,
                    size_t src_stride,
                    const float* dst,
                    size_t dst_stride,
                    size_t samples,
                    size_t height) {
    const auto a = reinterpret_cast<std::uintptr_t>(src);
    const auto b = reinterpret_cast<std::uintptr_t>(dst);
    const std::uintptr_t a_end = a + ((height - 1) * src_stride + samples) * sizeof(float);
    const std::uintptr_t b_end = b + ((height - 1) * dst_stride + samples) * sizeof(float);
    return a < b_end && b < a_end;
}

bool runFilter(const float* src,
               size_t src_stride,
               float* dst,
               size_t dst_stride,
               size_t width,
               size_t height,
               int channels,
               const float* row_taps,
               int row_length,
               const float* column_taps,
               int column_length,
               bool allow_vector,
               bool parallel) {
    if (row_length <= 0 || column_length <= 0 || row_length % 2 == 0 || column_length % 2 == 0 ||
        channels < 0)
        return false;
    if (width == 0 || height == 0 || channels == 0) return true;
    const Kernel row_kernel{
        row_taps, row_length, row_length / 2, kernelSymmetry(row_taps, row_length)};
    const Kernel column_kernel{
        column_taps, column_length, column_length / 2, kernelSymmetry(column_taps, column_length)};
    const int threads = parallel ? std::max(1, maxThreadCount()) : 1;
    // The vector pass takes 32-bit widths; longer rows use the plain pass.
    const bool vector = allow_vector && (cpuFeatures() & kCpuSse) != 0 &&
                        width * static_cast<size_t>(channels) <= static_cast<size_t>(INT32_MAX);
    const size_t c = static_cast<size_t>(channels);
    const int64_t rows = static_cast<int64_t>(height);
    const int64_t m = column_length;
    auto runColumn = [&](const ThreadScratch& scratch, float* out) {
        if (vector)
            filterColumnVector(scratch.rows, out, width * c, column_kernel);
        else
            filterColumn(scratch.rows, out, scratch.acc, width * c, column_kernel);
    };

    // Filtering in place needs the whole row-filtered image, since a destination row may be a
    // source row that another output still needs. Separate buffers are streamed instead: each
    // band of output rows keeps a ring of the column kernel's rows, so the work memory stays
    // small and no large block is touched for the first time on every call. Both ways compute
    // the same row and column sums, so the results are identical.
    const bool in_place = buffersOverlap(src, src_stride, dst, dst_stride, width * c, height);
    FilterPlan plan;
    const size_t inter_rows =
        in_place ? height : static_cast<size_t>(threads) * static_cast<size_t>(m);
    if (!makePlan(width, inter_rows, channels, row_length, column_length, threads, plan))
        return false;
    AlignedBlock block(plan.total_bytes);
    if (!block.ptr) return false;
    unsigned char* base = static_cast<unsigned char*>(block.ptr);
    float* inter =
        reinterpret_cast<float*>(base + plan.per_thread_bytes * static_cast<size_t>(threads));

    if (!in_place) {
        // Two bands per thread balance uneven progress; a band is never much shorter than the
        // kernel, whose rows at its edges are filtered twice.
        const int64_t per_band = std::max<int64_t>((rows + 2 * threads - 1) / (2 * threads), 4 * m);
        const int64_t bands = (rows + per_band - 1) / per_band;
        const int64_t centre = column_kernel.centre;
#pragma omp parallel num_threads(threads) if (parallel)
        {
            const int t = threadIndex();
            const ThreadScratch scratch = scratchOf(base, plan, t);
            float* ring =
                inter + static_cast<size_t>(t) * static_cast<size_t>(m) * plan.inter_stride;
#pragma omp for schedule(dynamic, 1)
            for (int64_t b = 0; b < bands; ++b) {
                const int64_t y0 = b * per_band;
                const int64_t y1 = std::min(rows, y0 + per_band);
                const int64_t first = y0 - centre;
                auto slot = [&](int64_t r) {
                    return ring + static_cast<size_t>((r - first) % m) * plan.inter_stride;
                };
                auto load = [&](int64_t r) {
                    const int64_t source = std::clamp<int64_t>(r, 0, rows - 1);
                    filterRow(src + static_cast<size_t>(source) * src_stride,
                              slot(r),
                              scratch.line,
                              width,
                              c,
                              row_kernel);
                };
                for (int64_t r = first; r < y0 + centre; ++r) load(r);
                for (int64_t y = y0; y < y1; ++y) {
                    load(y + centre);
                    for (int64_t k = 0; k < m; ++k) scratch.rows[k] = slot(y - centre + k);
                    runColumn(scratch, dst + static_cast<size_t>(y) * dst_stride);
                }
            }
        }
        return true;
    }

#pragma omp parallel num_threads(threads) if (parallel)
    {
        const ThreadScratch scratch = scratchOf(base, plan, threadIndex());
#pragma omp for schedule(dynamic, 1)
        for (int64_t y = 0; y < rows; ++y) {
            filterRow(src + static_cast<size_t>(y) * src_stride,
                      inter + static_cast<size_t>(y) * plan.inter_stride,
                      scratch.line,
                      width,
                      c,
                      row_kernel);
        }
#pragma omp for schedule(dynamic, 1)
        for (int64_t y = 0; y < rows; ++y) {
            gatherRows(scratch.rows, inter, plan.inter_stride, y, rows, column_kernel);
            runColumn(scratch, dst + static_cast<size_t>(y) * dst_stride);
        }
    }
    return true;
}

}  // namespace

int kernelSymmetry(const float* taps, int length) {
    const int r = (length - 1) / 2;
    bool symmetric = true;
    for (int j = 1; j <= r && symmetric; ++j) symmetric = taps[r + j] == taps[r - j];
    if (symmetric) return kKernelSymmetric;
    bool antisymmetric = true;
    for (int j = 1; j <= r && antisymmetric; ++j) antisymmetric = taps[r + j] == -taps[r - j];
    return antisymmetric ? kKernelAntisymmetric : kKernelGeneral;
}

bool filterSeparable(const float* src,
                     size_t src_stride,
                     float* dst,
                     size_t dst_stride,
                     size_t width,
                     size_t height,
                     int channels,
                     const float* row_taps,
                     int row_length,
                     const float* column_taps,
                     int column_length,
                     bool allow_vector) {
    return runFilter(src,
                     src_stride,
                     dst,
                     dst_stride,
                     width,
                     height,
                     channels,
                     row_taps,
                     row_length,
                     column_taps,
                     column_length,
                     allow_vector,
                     true);
}

bool filterSeparableFloat(const float* src,
                          size_t src_stride,
                          float* dst,
                          size_t dst_stride,
                          size_t width,
                          size_t height,
                          int channels,
                          const float* row_taps,
                          int row_length,
                          const float* column_taps,
                          int column_length,
                          bool allow_vector) {
    return runFilter(src,
                     src_stride,
                     dst,
                     dst_stride,
                     width,
                     height,
                     channels,
                     row_taps,
                     row_length,
                     column_taps,
                     column_length,
                     allow_vector,
                     false);
}

}  // namespace quarvel
