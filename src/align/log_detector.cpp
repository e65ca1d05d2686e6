#include "align/log_detector.h"

#include "core/parallel.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

namespace quarvel {

namespace {

// Read access to one octave's responses: L_l(x, y) = sigma_l^2 (4 I - left - right - up - down).
class Responses {
public:
    Responses(const GaussianPyramid::Octave& octave, const std::vector<float>& sigmas)
        : octave_(octave), stride_(octave.stride) {
        for (size_t l = 0; l < octave.levelCount && l < kMaxLevels; ++l) {
            sigma2_[l] = sigmas[l] * sigmas[l];
        }
    }
    static constexpr size_t kMaxLevels = 64;

    float operator()(int l, int x, int y) const {
        const float* p = octave_.level(static_cast<size_t>(l)) + static_cast<size_t>(y) * stride_ +
                         static_cast<size_t>(x);
        return sigma2_[l] *
               (4.0f * p[0] - p[-1] - p[1] - p[-static_cast<std::ptrdiff_t>(stride_)] - p[stride_]);
    }

private:
    const GaussianPyramid::Octave& octave_;
    size_t stride_;
    float sigma2_[kMaxLevels] = {};
};

}  // namespace

LoG::LoG(int downscale,
         int octave_count,
         int levels_per_octave,
         int edge_ratio,
         float sigma0,
         float threshold,
         float border_factor)
    : levels_per_octave_(levels_per_octave),
      octave_count_(octave_count),
      sigma0_(sigma0),
      threshold_(threshold),
      edge_ratio_(edge_ratio),
      downscale_(downscale),
      border_factor_(border_factor),
      pyramid_(downscale, octave_count, levels_per_octave + 2, levels_per_octave, sigma0) {
    if (levels_per_octave + 2 > static_cast<int>(Responses::kMaxLevels)) {
        throw std::invalid_argument("Too many levels per octave");
    }
}

void LoG::detect(const typed_image<unsigned char>& image, FeatureSet& out) {
    if (image.empty()) throw std::runtime_error("Null image");
    typed_image<float> copy(image.width, image.height, 1);
    const std::int64_t rows = static_cast<std::int64_t>(image.height);
#pragma omp parallel for schedule(static)
    for (std::int64_t y = 0; y < rows; ++y) {
        const unsigned char* src = image.row(static_cast<size_t>(y));
        float* dst = copy.row(static_cast<size_t>(y));
        for (size_t x = 0; x < image.width; ++x) dst[x] = src[x * image.channels];
    }
    detect(copy, out);
}

void LoG::detect(const typed_image<float>& image, FeatureSet& out) {
    if (image.empty()) throw std::runtime_error("Null image");
    pyramid_.build(image);
    out.clear();
    out.width = image.width;
    out.height = image.height;
    out.scale = downscale_;
    for (int o = 0; o < octave_count_; ++o) detectOctave(o, out);
}

void LoG::detectOctave(int o, FeatureSet& out) {
    const GaussianPyramid::Octave& octave = pyramid_.octaves()[static_cast<size_t>(o)];
    const int W = static_cast<int>(octave.width);
    const int H = static_cast<int>(octave.height);
    const int S = levels_per_octave_;
    const Responses L(octave, pyramid_.sigmas());
    const float t = threshold_ * 0.5f / static_cast<float>(S);
    const std::int64_t g = H <= 4 ? 0 : (H - 4 + 1) / 2;
    const std::int64_t pairs = S < 1 ? 0 : (S + 1) / 2;
    const std::int64_t jobs = pairs * g;
    const double edge_limit =
        (edge_ratio_ + 1.0) * (edge_ratio_ + 1.0) / static_cast<double>(edge_ratio_);
    std::atomic<bool> stop{false};

    // Sub-pixel, sub-level position of an extremum; appends the keypoint when it passes.
    auto refine = [&](int u, int v, int l, FeatureSet& local) {
        const float c = L(l, u, v);
        const float xp = L(l, u + 1, v), xm = L(l, u - 1, v);
        const float yp = L(l, u, v + 1), ym = L(l, u, v - 1);
        const float sp = L(l + 1, u, v), sm = L(l - 1, u, v);
        const float gx = (xp - xm) * 0.5f;
        const float gy = (yp - ym) * 0.5f;
        const float gs = (sp - sm) * 0.5f;
        const float hxx = xp + xm - 2.0f * c;
        const float hyy = yp + ym - 2.0f * c;
        const float hss = sp + sm - 2.0f * c;
        const float hxy =
            (L(l, u + 1, v + 1) - L(l, u - 1, v + 1) - L(l, u + 1, v - 1) + L(l, u - 1, v - 1)) *
            0.25f;
        const float hxs =
            (L(l + 1, u + 1, v) - L(l + 1, u - 1, v) - L(l - 1, u + 1, v) + L(l - 1, u - 1, v)) *
            0.25f;
        const float hys =
            (L(l + 1, u, v + 1) - L(l + 1, u, v - 1) - L(l - 1, u, v + 1) + L(l - 1, u, v - 1)) *
            0.25f;
        // Cofactors of the symmetric Hessian.
        const float c00 = hyy * hss - hys * hys;
        const float c01 = hxs * hys - hxy * hss;
        const float c02 = hxy * hys - hxs * hyy;
        const float c11 = hxx * hss - hxs * hxs;
        const float c12 = hxs * hxy - hxx * hys;
        const float c22 = hxx * hyy - hxy * hxy;
        const float det = hxx * c00 + hxy * c01 + hxs * c02;
        if (det == 0.0f) return;
        const float inv = 1.0f / det;
        const float ox = -(c00 * gx + c01 * gy + c02 * gs) * inv;
        if (std::fabs(ox) > 1.0f) return;
        const float oy = -(c01 * gx + c11 * gy + c12 * gs) * inv;
        if (std::fabs(oy) > 1.0f) return;
        const float os = -(c02 * gx + c12 * gy + c22 * gs) * inv;
        if (std::fabs(os) > 1.0f) return;
        const float value = c + 0.5f * (gx * ox + gy * oy + gs * os);
        if (threshold_ / static_cast<float>(S) > std::fabs(value)) return;
        const float det2 = hxx * hyy - hxy * hxy;
        if (det2 <= 0.0f) return;
        const float tr = hxx + hyy;
        if (static_cast<double>(tr * tr / det2) >= edge_limit) return;
        KeyPoint k;
        k.x = static_cast<float>(u) + ox + 0.5f;
        k.y = static_cast<float>(v) + oy + 0.5f;
        const float exponent = (static_cast<float>(l) + os) / static_cast<float>(S);
        k.scale = static_cast<float>(sigma0_ * std::pow(2.0, static_cast<double>(exponent)));
        k.angle = -1.0f;
        k.response = std::fabs(value) * static_cast<float>(S);
        k.octave = o;
        k.level = l;
        k.group = value > 0.0f ? 1 : 0;
        const float m = k.scale * border_factor_;
        if (m > k.x || m > k.y || k.x > static_cast<float>(W) - m ||
            k.y > static_cast<float>(H) - m) {
            return;
        }
        try {
            local.pushBack(k, nullptr);
        } catch (const std::exception&) {
            stop.store(true);
        }
    };

    // Whether the candidate at index bits `bits` of the block (a, b, Y) beats its outside
    // neighbours; sign +1 for maxima, -1 for minima (compares sign x value).
    auto isExtremum = [&](float value, int bits, int a, int b, int Y, float sign) {
        const int u = b + (bits & 1);
        const int v = Y + ((bits >> 1) & 1);
        const int D = a + ((bits >> 2) & 1);
        const int outside = (bits & 4) ? a + 2 : a - 1;
        const int other = (bits & 4) ? a : a + 1;
        const int far_row = (bits & 2) ? v + 1 : v - 1;
        const int far_col = (bits & 1) ? u + 1 : u - 1;
        const float sv = sign * value;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (!(sv > sign * L(outside, u + dx, v + dy))) return false;
            }
        }
        for (int lvl : {D, other}) {
            for (int d = -1; d <= 1; ++d) {
                if (!(sv > sign * L(lvl, u + d, far_row))) return false;
                if (!(sv > sign * L(lvl, far_col, v + d))) return false;
            }
        }
        return true;
    };

    // Every thread keeps its points in its own set and notes which run of it each job filled;
    // the runs are joined in job order, so the output does not depend on threads or timing.
    std::vector<FeatureSet> locals(static_cast<size_t>(maxThreadCount()));
    struct Run {
        int thread = 0;
        size_t begin = 0;
        size_t end = 0;
    };
    std::vector<Run> runs(static_cast<size_t>(jobs));
#pragma omp parallel if (jobs * W > 20000)
    {
        const int thread = threadIndex();
        FeatureSet& local = locals[static_cast<size_t>(thread)];
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t j = 0; j < jobs; ++j) {
            if (stop.load(std::memory_order_relaxed)) continue;
            Run& run = runs[static_cast<size_t>(j)];
            run.thread = thread;
            run.begin = local.count();
            const int a = static_cast<int>(2 * (j / g) + 1);
            const int Y = static_cast<int>(2 * (j % g) + 2);
            for (int b = 2; b + 2 < W; b += 2) {
                float values[8];
                for (int k = 0; k < 8; ++k) {
                    values[k] = L(a + ((k >> 2) & 1), b + (k & 1), Y + ((k >> 1) & 1));
                }
                int imax = 0;
                int imin = 0;
                for (int k = 1; k < 8; ++k) {
                    if (values[k] > values[imax]) imax = k;
                    if (values[k] < values[imin]) imin = k;
                }
                for (int pass = 0; pass < 2; ++pass) {
                    const int k = pass == 0 ? imax : imin;
                    const float value = values[k];
                    const float sign = pass == 0 ? 1.0f : -1.0f;
                    if (!(sign * value >= t)) continue;
                    const int u = b + (k & 1);
                    const int v = Y + ((k >> 1) & 1);
                    const int D = a + ((k >> 2) & 1);
                    if (D > S || u >= W - 2 || v >= H - 2) continue;
                    if (isExtremum(value, k, a, b, Y, sign)) refine(u, v, D, local);
                }
            }
            run.end = local.count();
        }
    }
    if (stop.load()) throw std::bad_alloc();
    size_t total = out.count();
    for (const Run& run : runs) total += run.end - run.begin;
    out.reserve(total);
    for (const Run& run : runs) {
        const FeatureSet& local = locals[static_cast<size_t>(run.thread)];
        for (size_t i = run.begin; i < run.end; ++i) out.pushBack(local.points()[i], nullptr);
    }
}

}  // namespace quarvel
