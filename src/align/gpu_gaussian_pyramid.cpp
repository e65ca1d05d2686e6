#include "align/gpu_gaussian_pyramid.h"

#include "align/gaussian_pyramid.h"
#include "gpu/image_kernels.h"
#include "gpu/resample.h"
#include "image/data_type.h"

#include <cmath>
#include <stdexcept>

namespace quarvel {
namespace gpu {

namespace {
constexpr float kGrowth = 1.1f;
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
}

int64_t GaussianPyramid::memoryUsage(
    size_t width, size_t height, int downscale, int octave_count, int level_count) {
    return quarvel::GaussianPyramid::memoryUsage(
        width, height, downscale, octave_count, level_count);
}

shared_device_buffer_typed<float> GaussianPyramid::level(size_t octave, size_t level) const {
    const Octave& o = octaves_[octave];
    return shared_device_buffer_typed<float>(data_, o.offset + level * o.width * o.height);
}

void GaussianPyramid::build(const any_image& image) {
    if (image.buffer.empty()) throw std::runtime_error("Null image");
    if (image.type == static_cast<uint32_t>(kDataTypeFloat32) && image.channels == 1) {
        build(image.typedBuffer<float>(), image.stride / sizeof(float), image.width, image.height);
        return;
    }
    converted_.reserve(image.width * image.height, kGrowth);
    any_image gray;
    gray.type = kDataTypeFloat32;
    gray.width = image.width;
    gray.height = image.height;
    gray.channels = 1;
    gray.stride = image.width * sizeof(float);
    gray.buffer = converted_;
    gray.roles.gray = 0;
    convert_image(image, gray, ChannelLayout(ChannelLayout::Gray), kDataTypeFloat32);
    build(converted_, image.width, image.width, image.height);
}

void GaussianPyramid::build(const shared_device_buffer_typed<float>& image,
                            size_t stride,
                            size_t width,
                            size_t height) {
    if (image.empty()) throw std::runtime_error("Null image");
    if (octaves_.empty()) throw std::runtime_error("Empty pyramid");
    width_ = width;
    height_ = height;
    sigmas_.assign(level_count_, sigma0_);
    const float factor =
        static_cast<float>(std::pow(2.0, 1.0 / static_cast<double>(levels_per_octave_)));
    for (size_t i = 1; i < level_count_; ++i) sigmas_[i] = sigmas_[i - 1] * factor;
    sigma_buffer_.reserve(level_count_, kGrowth);
    sigma_buffer_.upload(sigmas_.data(), level_count_);

    kernels_.resize(level_count_);
    std::vector<int> tap_counts(level_count_);
    for (size_t i = 0; i < level_count_; ++i) {
        float s;
        if (i == 0) {
            const float assumed =
                downscale_ == 0 ? 4.0f * input_sigma_ * input_sigma_ : input_sigma_ * input_sigma_;
            const float s2 = sigma0_ * sigma0_ - assumed;
            s = s2 > 0.0f ? std::sqrt(s2) : 0.0f;
        } else {
            s = std::sqrt(sigmas_[i] * sigmas_[i] - sigmas_[i - 1] * sigmas_[i - 1]);
        }
        const std::vector<float> taps =
            s > 0.0f ? pyramidGaussianTaps(s) : std::vector<float>{1.0f};
        kernels_[i].resize(taps.size());
        kernels_[i].upload(taps.data(), taps.size());
        tap_counts[i] = static_cast<int>(taps.size());
    }

    size_t w = 0;
    size_t h = 0;
    quarvel::GaussianPyramid::firstOctaveSize(width, height, downscale_, w, h);
    uint64_t total = 0;
    std::vector<OctavePtr> table(octaves_.size());
    for (size_t k = 0; k < octaves_.size(); ++k) {
        octaves_[k] = {w, h, level_count_, total};
        table[k] = {static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<int64_t>(total)};
        total += w * h * level_count_;
        w = (w + 1) >> 1;
        h = (h + 1) >> 1;
    }
    data_.reserve(total, kGrowth);
    octave_table_.reserve(table.size(), kGrowth);
    octave_table_.upload(table.data(), table.size());

    for (size_t k = 0; k < octaves_.size(); ++k) {
        const Octave& o = octaves_[k];
        shared_device_buffer_typed<float> level0 = level(k, 0);
        if (k == 0) {
            if (downscale_ == 0) {
                upsample_32f_c1(image, stride, level0, o.width, width, height);
            } else {
                // Also for downscale 1: a plain copy of width x height floats would ignore the
                // rows' stride, so the copy goes through the strided sampler.
                downsample_32f_c1(image, stride, level0, o.width, width, height, downscale_);
            }
            filter_separable_32f_c1(level0,
                                    o.width,
                                    level0,
                                    o.width,
                                    o.width,
                                    o.height,
                                    kernels_[0],
                                    tap_counts[0],
                                    kernels_[0],
                                    tap_counts[0],
                                    work_);
        } else {
            const Octave& previous = octaves_[k - 1];
            downsample_32f_c1(level(k - 1, levels_per_octave_),
                              previous.width,
                              level0,
                              o.width,
                              previous.width,
                              previous.height,
                              2);
        }
        for (size_t j = 1; j < level_count_; ++j) {
            shared_device_buffer_typed<float> source = level(k, j - 1);
            shared_device_buffer_typed<float> target = level(k, j);
            filter_separable_32f_c1(source,
                                    o.width,
                                    target,
                                    o.width,
                                    o.width,
                                    o.height,
                                    kernels_[j],
                                    tap_counts[j],
                                    kernels_[j],
                                    tap_counts[j],
                                    work_);
        }
    }
}

}  // namespace gpu
}  // namespace quarvel
