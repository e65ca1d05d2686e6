#include "align/gaussian_pyramid.h"

#include "image/ops/kernels/decimation.h"
#include "image/ops/kernels/separable_filter.h"

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace quarvel {

namespace {

// Levels below this many samples are filtered on the calling thread: starting a thread team
// for them costs more than the filtering.
constexpr size_t kParallelSamples = 65536;

void blurInPlace(GaussianPyramid::Octave& octave, size_t target, size_t source, float sigma) {
    const std::vector<float> taps = pyramidGaussianTaps(sigma);
    const int n = static_cast<int>(taps.size());
    const bool parallel = octave.width * octave.height >= kParallelSamples;
    const bool done = parallel ? filterSeparable(octave.level(source),
                                                 octave.stride,
                                                 octave.level(target),
                                                 octave.stride,
                                                 octave.width,
                                                 octave.height,
                                                 1,
                                                 taps.data(),
                                                 n,
                                                 taps.data(),
                                                 n,
                                                 true)
                               : filterSeparableFloat(octave.level(source),
                                                      octave.stride,
                                                      octave.level(target),
                                                      octave.stride,
                                                      octave.width,
                                                      octave.height,
                                                      1,
                                                      taps.data(),
                                                      n,
                                                      taps.data(),
                                                      n,
                                                      true);
    if (!done) throw std::bad_alloc();
}

}  // namespace

std::vector<float> pyramidGaussianTaps(float sigma) {
    const int r = static_cast<int>(4.0f * sigma + 1.0f);
    std::vector<float> w(static_cast<size_t>(r) + 1);
    double sum = -1.0;
    for (int k = 0; k <= r; ++k) {
        w[static_cast<size_t>(k)] =
            static_cast<float>(std::exp(-0.5 * k * k / (static_cast<double>(sigma) * sigma)));
        sum += 2.0 * w[static_cast<size_t>(k)];
    }
    std::vector<float> taps(2 * static_cast<size_t>(r) + 1);
    for (int k = 0; k <= r; ++k) {
        const float t = static_cast<float>(w[static_cast<size_t>(k)] / sum);
        taps[static_cast<size_t>(r - k)] = t;
        taps[static_cast<size_t>(r + k)] = t;
    }
    return taps;
}

void GaussianPyramid::Octave::allocate(size_t w, size_t h, size_t level_count) {
    if (w == width && h == height && level_count == levelCount && levels.size() == level_count) {
        return;
    }
    release();
    try {
        if (h != 0 && w > SIZE_MAX / sizeof(float) / h) throw std::bad_alloc();
        levels.resize(level_count);
        for (auto& level : levels) level.reset(new float[w * h]);
    } catch (...) {
        release();
        throw std::bad_alloc();
    }
    width = w;
    height = h;
    levelCount = level_count;
    stride = w;
}

void GaussianPyramid::Octave::release() {
    levels.clear();
    width = height = levelCount = stride = 0;
}

GaussianPyramid::GaussianPyramid(
    int downscale, int octave_count, int level_count, int levels_per_octave, float sigma0)
    : level_count_(static_cast<size_t>(level_count < 0 ? 0 : level_count)),
      levels_per_octave_(static_cast<size_t>(levels_per_octave < 1 ? 1 : levels_per_octave)),
      sigma0_(sigma0),
      downscale_(downscale < 0 ? 1 : downscale),
      octaves_(static_cast<size_t>(octave_count < 0 ? 0 : octave_count)) {
    if (level_count_ <= levels_per_octave_) {
        throw std::invalid_argument("A pyramid needs more levels than levels per octave");
    }
    sigmas_.resize(level_count_);
    const float factor =
        static_cast<float>(std::pow(2.0, 1.0 / static_cast<double>(levels_per_octave_)));
    sigmas_[0] = sigma0;
    for (size_t i = 1; i < level_count_; ++i) sigmas_[i] = sigmas_[i - 1] * factor;
}

void GaussianPyramid::firstOctaveSize(
    size_t width, size_t height, int downscale, size_t& w, size_t& h) {
    if (downscale > 0) {
        const size_t k = static_cast<size_t>(downscale);
        w = (width + k - 1) / k;
        h = (height + k - 1) / k;
    } else {
        w = width == 0 ? 0 : 2 * width - 1;
        h = height == 0 ? 0 : 2 * height - 1;
    }
}

int64_t GaussianPyramid::memoryUsage(
    size_t width, size_t height, int downscale, int octave_count, int level_count) {
    size_t w = 0;
    size_t h = 0;
    firstOctaveSize(width, height, downscale, w, h);
    int64_t result = 16 * static_cast<int64_t>(level_count);
    for (int k = 0; k < octave_count; ++k) {
        result += 4 * static_cast<int64_t>(level_count) * static_cast<int64_t>(w) *
                  static_cast<int64_t>(h);
        w = (w + 1) >> 1;
        h = (h + 1) >> 1;
    }
    return result;
}

void GaussianPyramid::build(const typed_image<float>& image) {
    if (image.empty()) throw std::runtime_error("Null image");
    if (octaves_.empty()) throw std::runtime_error("Empty pyramid");
    if (image.channels != 1) throw std::runtime_error("The pyramid needs a single-channel image");
    width_ = image.width;
    height_ = image.height;
    size_t w = 0;
    size_t h = 0;
    firstOctaveSize(width_, height_, downscale_, w, h);
    Octave& first = octaves_[0];
    first.allocate(w, h, level_count_);
    if (downscale_ == 1) {
        for (size_t y = 0; y < h; ++y) {
            std::memcpy(first.level(0) + y * first.stride, image.row(y), w * sizeof(float));
        }
    } else if (downscale_ >= 2) {
        decimate32Parallel(image.data,
                           image.stride,
                           first.level(0),
                           first.stride,
                           image.width,
                           image.height,
                           downscale_);
    } else {
        upsample2x32fParallel(
            image.data, image.stride, first.level(0), first.stride, image.width, image.height);
    }
    const float s2 = sigma0_ * sigma0_;
    const float assumed =
        downscale_ == 0 ? 4.0f * input_sigma_ * input_sigma_ : input_sigma_ * input_sigma_;
    // An input already blurred beyond sigma0 gets no initial blur rather than a NaN kernel.
    if (s2 > assumed) blurInPlace(first, 0, 0, std::sqrt(s2 - assumed));

    for (size_t k = 0; k < octaves_.size(); ++k) {
        Octave& octave = octaves_[k];
        for (size_t j = 1; j < level_count_; ++j) {
            const float s = std::sqrt(sigmas_[j] * sigmas_[j] - sigmas_[j - 1] * sigmas_[j - 1]);
            blurInPlace(octave, j, j - 1, s);
        }
        if (k + 1 == octaves_.size()) break;
        Octave& next = octaves_[k + 1];
        next.allocate((octave.width + 1) >> 1, (octave.height + 1) >> 1, level_count_);
        if (octave.width * octave.height >= kParallelSamples) {
            decimate32Parallel(octave.level(levels_per_octave_),
                               octave.stride,
                               next.level(0),
                               next.stride,
                               octave.width,
                               octave.height,
                               2);
        } else {
            decimate32(octave.level(levels_per_octave_),
                       octave.stride,
                       next.level(0),
                       next.stride,
                       octave.width,
                       octave.height,
                       2);
        }
    }
}

}  // namespace quarvel
