#include "align/keypoint_detector.h"

#include "align/gpu_keypoint_detector.h"
#include "align/gradient_grid.h"
#include "align/harris_detector.h"
#include "align/histogram_orienter.h"
#include "align/keypoint_selection.h"
#include "align/log_detector.h"
#include "align/mldb_descriptor.h"
#include "gpu/device.h"
#include "image/image_conversion.h"
#include "image/resize_image.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace quarvel {

namespace {

// The processor pipeline, assembled per call: a detector, an orienter and a descriptor that
// share one pyramid.
class FeatureDetector {
public:
    virtual ~FeatureDetector() = default;
    virtual void detect(const typed_image<float>& image, FeatureSet& points) = 0;
    virtual void selectBest(const FeatureSet& from, FeatureSet& to, size_t limit, bool coarse) = 0;
    virtual void orient(FeatureSet& points) = 0;
    virtual void describe(const FeatureSet& points, Keypoints& out) = 0;
};

std::unique_ptr<pyramidal_descriptor> makeDescriptor(bool binary) {
    if (binary) return std::make_unique<MLDB>();
    return std::make_unique<GradientGrid>(4, 8);
}

class BlobDetector : public FeatureDetector {
public:
    BlobDetector(const KeypointDetector::Params& p)
        : descriptor_(makeDescriptor(p.binary)),
          orienter_(std::make_unique<HistogramOrienter>()),
          detector_(std::make_unique<LoG>(p.downscale, 6, 3, 10, 1.6f, p.threshold, 7.0f)) {}

    void detect(const typed_image<float>& image, FeatureSet& points) override {
        detector_->detect(image, points);
    }
    // Coarse points are the largest blobs, the others the strongest.
    void selectBest(const FeatureSet& from, FeatureSet& to, size_t limit, bool coarse) override {
        quarvel::selectBest(from, to, limit, !coarse, true);
    }
    void orient(FeatureSet& points) override { orienter_->orient(detector_->pyramid(), points); }
    void describe(const FeatureSet& points, Keypoints& out) override {
        descriptor_->describe(detector_->pyramid(), points, out);
    }

private:
    std::unique_ptr<pyramidal_descriptor> descriptor_;
    std::unique_ptr<pyramidal_orienter> orienter_;
    std::unique_ptr<pyramidal_detector> detector_;
};

class CornerDetector : public FeatureDetector {
public:
    CornerDetector(const KeypointDetector::Params& p)
        : factor_(p.downscale < 1 ? 1 : p.downscale),
          descriptor_(makeDescriptor(p.binary)),
          orienter_(std::make_unique<HistogramOrienter>()),
          detector_(std::make_unique<Harris>(factor_, p.threshold, 0.06)),
          pyramid_(factor_, 1, 5, 3, 1.6f) {}

    void detect(const typed_image<float>& image, FeatureSet& points) override {
        if (!detector_->detect(image.data, image.stride, image.width, image.height, points)) {
            throw std::bad_alloc();
        }
        pyramid_.build(image);
        // Harris reports input pixels; orientation and description read octave 0 of a pyramid
        // reduced by the same factor, so the points move to that octave's pixels and the set
        // takes the factor as its base, which maps them back to input pixels everywhere else.
        const float f = static_cast<float>(factor_);
        KeyPoint* p = points.points();
        for (size_t i = 0; i < points.count(); ++i) {
            p[i].x = (p[i].x - 0.5f) / f + 0.5f;
            p[i].y = (p[i].y - 0.5f) / f + 0.5f;
            p[i].scale /= f;
        }
        points.width = image.width;
        points.height = image.height;
        points.scale = factor_;
    }
    void selectBest(const FeatureSet& from, FeatureSet& to, size_t limit, bool) override {
        quarvel::selectBest(from, to, limit, true, true);
    }
    void orient(FeatureSet& points) override { orienter_->orient(pyramid_, points); }
    void describe(const FeatureSet& points, Keypoints& out) override {
        descriptor_->describe(pyramid_, points, out);
    }

private:
    int factor_;
    std::unique_ptr<pyramidal_descriptor> descriptor_;
    std::unique_ptr<pyramidal_orienter> orienter_;
    std::unique_ptr<basic_detector> detector_;
    GaussianPyramid pyramid_;
};

// Integer samples truncate toward zero and keep the low bits that fit; floats round.
template <class T>
T storeSample(double v) {
    if constexpr (std::is_floating_point<T>::value) {
        return static_cast<T>(v);
    } else {
        if (!std::isfinite(v)) return T(0);
        if (std::is_same<T, unsigned long>::value && v >= 9223372036854775808.0) {
            return v >= 18446744073709551616.0 ? T(0) : static_cast<T>(static_cast<uint64_t>(v));
        }
        if (v >= 9223372036854775808.0 || v < -9223372036854775808.0) return T(0);
        return static_cast<T>(static_cast<int64_t>(v));
    }
}

// A limit of 0 or less means none (the selection's 0).
size_t limitOf(int limit) {
    return limit <= 0 ? 0 : static_cast<size_t>(limit);
}

template <class T>
void sampleTyped(const any_image& source, int factor, const Keypoints& points, any_image& colors) {
    const typed_image<T> src = typed_image<T>::fromAnyImage(source);
    typed_image<T> dst = typed_image<T>::fromAnyImage(colors);
    const std::int64_t n = static_cast<std::int64_t>(points.points.size());
    const int channels = src.channels;
    if (src.width < 2 || src.height < 2) {
        // No 2 x 2 cell to interpolate in: the colours stay zero.
        colors.setZero();
        return;
    }
    const int64_t max_x = static_cast<int64_t>(src.width) - 2;
    const int64_t max_y = static_cast<int64_t>(src.height) - 2;
    const float ff = static_cast<float>(factor);
#pragma omp parallel for schedule(static) if (n > 4096)
    for (std::int64_t i = 0; i < n; ++i) {
        const Keypoints::Point& p = points.points[static_cast<size_t>(i)];
        const double xs = static_cast<double>(p.x / ff);
        const double ys = static_cast<double>(p.y / ff);
        int64_t x0 =
            std::isfinite(xs) ? static_cast<int64_t>(std::max(-1.0, std::min(xs, 1e15))) : 0;
        int64_t y0 =
            std::isfinite(ys) ? static_cast<int64_t>(std::max(-1.0, std::min(ys, 1e15))) : 0;
        x0 = x0 < 0 ? 0 : (x0 > max_x ? max_x : x0);
        y0 = y0 < 0 ? 0 : (y0 > max_y ? max_y : y0);
        const double fx = std::isfinite(xs) ? xs - static_cast<double>(x0) : 0.0;
        const double fy = std::isfinite(ys) ? ys - static_cast<double>(y0) : 0.0;
        const T* a = src.pixel(static_cast<size_t>(x0), static_cast<size_t>(y0));
        const T* b = src.pixel(static_cast<size_t>(x0), static_cast<size_t>(y0 + 1));
        T* out = dst.pixel(static_cast<size_t>(i), 0);
        for (int c = 0; c < channels; ++c) {
            const double v = static_cast<double>(a[c]) * (1 - fx) * (1 - fy) +
                             static_cast<double>(a[c + channels]) * fx * (1 - fy) +
                             static_cast<double>(b[c]) * (1 - fx) * fy +
                             static_cast<double>(b[c + channels]) * fx * fy;
            out[c] = storeSample<T>(v);
        }
    }
}

}  // namespace

struct KeypointDetector::Private {
    std::shared_ptr<gpu::KeypointDetector> gpu;
    Params params;
};

KeypointDetector::KeypointDetector(const Params& params) : d_(std::make_unique<Private>()) {
    d_->params = params;
}

KeypointDetector::KeypointDetector(const KeypointDetector& other)
    : d_(std::make_unique<Private>(*other.d_)) {}

KeypointDetector& KeypointDetector::operator=(const KeypointDetector& other) {
    if (this != &other) *d_ = *other.d_;
    return *this;
}

KeypointDetector::~KeypointDetector() = default;

const KeypointDetector::Params& KeypointDetector::params() const {
    return d_->params;
}

bool KeypointDetector::setOpenCLDevice(cl_device_id device) {
    auto detector =
        std::make_shared<gpu::KeypointDetector>(d_->params.downscale, d_->params.threshold);
    detector->setOpenCLDevice(device);
    d_->gpu = std::move(detector);
    return true;
}

bool KeypointDetector::setCudaDevice(int device) {
    auto detector =
        std::make_shared<gpu::KeypointDetector>(d_->params.downscale, d_->params.threshold);
    detector->setCudaDevice(device);
    d_->gpu = std::move(detector);
    return true;
}

bool KeypointDetector::setDevice(const gpu::Device& device) {
    if (device.isCuda) return setCudaDevice(device.cudaDevice);
    if (device.isOpenCL) return setOpenCLDevice(device.clDevice);
    return false;
}

bool KeypointDetector::isOpenCL() const {
    return d_->gpu && d_->gpu->isOpenCL();
}
bool KeypointDetector::isCuda() const {
    return d_->gpu && d_->gpu->isCuda();
}
bool KeypointDetector::isCPU() const {
    return !isOpenCL() && !isCuda();
}

void KeypointDetector::sampleColors(const any_image& source,
                                    int factor,
                                    const Keypoints& points,
                                    any_image& colors) {
    if (source.empty()) {
        colors = any_image();
        return;
    }
    colors.allocate(points.points.size(), 1, source.channels, source.type);
    colors.roles = source.roles;
    colors.roles.resetOutOfRange(colors.channels);
    if (points.points.empty()) return;
    if (factor < 1) throw std::invalid_argument("Colour sampling needs a positive factor");
    if (source.type == kDataTypeFloat16) {
        colors.setZero();
        return;
    }
    dispatchDataType(source.type, [&](auto sample) {
        using T = decltype(sample);
        if constexpr (!std::is_same<T, half>::value) sampleTyped<T>(source, factor, points, colors);
    });
}

void KeypointDetector::detect(const any_image& image,
                              const typed_image<unsigned char>& mask,
                              Keypoints& keypoints,
                              Keypoints& coarseKeypoints,
                              int limit,
                              int coarseLimit) {
    if (d_->gpu) {
        d_->gpu->detect(image, mask, keypoints, coarseKeypoints, limit, coarseLimit);
        return;
    }
    if (image.empty()) throw std::runtime_error("Null image");
    if (!mask.empty() && (mask.width != image.width || mask.height != image.height)) {
        throw std::runtime_error("The mask size differs from the photo size");
    }
    typed_image<float> working;
    if (image.channels == 1 && image.type == kDataTypeFloat32) {
        working = typed_image<float>::fromAnyImage(image);
    } else {
        working = typed_image<float>::fromAnyImage(
            convertImageScaled(image, ChannelLayout(ChannelLayout::Gray), kDataTypeFloat32, true));
    }
    const Params& p = d_->params;
    std::unique_ptr<FeatureDetector> pipeline;
    if (p.detector == 1) {
        pipeline = std::make_unique<BlobDetector>(p);
    } else {
        pipeline = std::make_unique<CornerDetector>(p);
    }
    FeatureSet a;
    FeatureSet b;
    pipeline->detect(working, a);
    if (!mask.empty()) filterByMask(a, mask);
    pipeline->selectBest(a, b, limitOf(coarseLimit), true);
    pipeline->selectBest(a, a, limitOf(limit), false);
    pipeline->orient(a);
    pipeline->orient(b);
    // A point can gain several orientations; the limits hold for the oriented points.
    pipeline->selectBest(b, b, limitOf(coarseLimit), true);
    pipeline->selectBest(a, a, limitOf(limit), false);
    pipeline->describe(a, keypoints);
    pipeline->describe(b, coarseKeypoints);
    keypoints.width = image.width;
    keypoints.height = image.height;
    coarseKeypoints.width = image.width;
    coarseKeypoints.height = image.height;
    pipeline.reset();

    const any_image colour_source = downscaleImage(image, 4, true);
    sampleColors(colour_source, 4, keypoints, keypoints.colors);
    sampleColors(colour_source, 4, coarseKeypoints, coarseKeypoints.colors);
}

}  // namespace quarvel
