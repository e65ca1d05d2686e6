#include "align/gpu_keypoint_detector.h"

#include "align/gpu_keypoint_stages.h"
#include "align/keypoint_selection.h"
#include "gpu/gpu_exception.h"
#include "gpu/image_kernels.h"
#include "gpu/opencl/program_info.h"
#include "gpu/work_size.h"
#include "image/data_type.h"
#include "image/image_conversion.h"

#include <array>
#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace gpu {

namespace {

constexpr size_t kListCapacity = 1000000;

size_t limitOf(int limit) {
    return limit <= 0 ? 0 : static_cast<size_t>(limit);
}

// The tile's share of a limit: none stays none, else at least one point.
size_t tileLimit(size_t limit, double share) {
    if (limit == 0) return 0;
    const double v = static_cast<double>(limit) * share + 0.5;
    return v < 1.0 ? 1 : static_cast<size_t>(v);
}

const ocl::KernelInfo* colourKernel(int data_type) {
    static const std::array<std::unique_ptr<ocl::KernelInfo>, 9> kernels = [] {
        std::array<std::unique_ptr<ocl::KernelInfo>, 9> k;
        const char* names[9] = {
            nullptr, "char", "uchar", "short", "ushort", nullptr, "int", "uint", "float"};
        for (int t = 1; t <= 8; ++t) {
            if (names[t] != nullptr) {
                k[static_cast<size_t>(t)] = std::make_unique<ocl::KernelInfo>(
                    keypointKernelProgram(), std::string("sampleColors_") + names[t]);
            }
        }
        return k;
    }();
    if (data_type < 1 || data_type > 8) return nullptr;
    return kernels[static_cast<size_t>(data_type)].get();
}

}  // namespace

KeypointDetector::KeypointDetector(int downscale, float threshold)
    : downscale_(downscale), threshold_(threshold), context_() {
    // The handle decides by its own device, not by one that happens to be active here.
    context_.clearActive();
    init();
}

KeypointDetector::~KeypointDetector() = default;

void KeypointDetector::init() {
    log_ = std::make_shared<LoG>(downscale_, 6, 3, 10, 1.6f, threshold_, 7.0f);
    mldb_ = std::make_shared<MLDB>();
}

void KeypointDetector::setOpenCLDevice(cl_device_id device) {
    context_.setOpenCLDevice(device);
}
void KeypointDetector::setCudaDevice(int device) {
    context_.setCudaDevice(device);
}
bool KeypointDetector::isOpenCL() const {
    return context_.type() == kBackendOpenCL;
}
bool KeypointDetector::isCuda() const {
    return context_.type() == kBackendCuda;
}

void KeypointDetector::memoryLimits(int64_t& free_memory, int64_t& max_allocation) {
    free_memory = static_cast<int64_t>(context_.freeMemory());
    max_allocation = static_cast<int64_t>(context_.maxAllocationSize());
}

void KeypointDetector::detect(const quarvel::any_image& image,
                              const typed_image<unsigned char>& mask,
                              Keypoints& keypoints,
                              Keypoints& coarseKeypoints,
                              int limit,
                              int coarseLimit) {
    // Stays active on this thread afterwards: a worker thread owns one detector.
    context_.activate();
    if (image.empty()) throw std::runtime_error("Null image");
    if (!mask.empty() && (mask.width != image.width || mask.height != image.height)) {
        throw std::runtime_error("The mask size differs from the photo size");
    }
    const size_t W = image.width;
    const size_t H = image.height;
    int nx = 1;
    int ny = 1;
    size_t tw = W;
    size_t th = H;
    while (std::max(tw, th) > 32) {
        tw = (W + static_cast<size_t>(nx) - 1) / static_cast<size_t>(nx);
        th = (H + static_cast<size_t>(ny) - 1) / static_cast<size_t>(ny);
        const int64_t m = GaussianPyramid::memoryUsage(tw, th, downscale_, 4, 5);
        int64_t free_memory = 0;
        int64_t max_allocation = 0;
        memoryLimits(free_memory, max_allocation);
        if (m < free_memory - free_memory / 10 && m < max_allocation - max_allocation / 10) {
            try {
                // Each layout fills fresh outputs that replace the caller's only when every
                // tile is done, so tiles of a layout that ran out of memory are never kept.
                Keypoints points;
                Keypoints coarse;
                detectTiled(
                    nx, ny, image, mask, points, coarse, limitOf(limit), limitOf(coarseLimit));
                keypoints = std::move(points);
                coarseKeypoints = std::move(coarse);
                return;
            } catch (const gpu_bad_alloc& e) {
                std::cout << "Warning: " << e.what() << std::endl;
                init();
            }
        }
        if (tw > th) {
            ++nx;
        } else {
            ++ny;
        }
    }
    throw std::runtime_error("Can't select tile size");
}

void KeypointDetector::detectTiled(int nx,
                                   int ny,
                                   const quarvel::any_image& image,
                                   const typed_image<unsigned char>& mask,
                                   Keypoints& keypoints,
                                   Keypoints& coarseKeypoints,
                                   size_t limit,
                                   size_t coarseLimit) {
    const size_t W = image.width;
    const size_t H = image.height;
    if (nx == 1 && ny == 1) {
        detectTile(image, mask, keypoints, coarseKeypoints, limit, coarseLimit);
        return;
    }
    const size_t tw = (W + static_cast<size_t>(nx) - 1) / static_cast<size_t>(nx);
    const size_t th = (H + static_cast<size_t>(ny) - 1) / static_cast<size_t>(ny);
    std::cout << "[GPU] processing " << W << "x" << H << " image using " << tw << "x" << th
              << " tiles" << std::endl;
    const size_t pixel = image.sampleSize() * static_cast<size_t>(image.channels);
    for (int r = 0; r < ny; ++r) {
        for (int c = 0; c < nx; ++c) {
            const size_t x0 = static_cast<size_t>(c) * tw;
            const size_t y0 = static_cast<size_t>(r) * th;
            if (x0 >= W || y0 >= H) continue;
            const size_t x1 = std::min(W, x0 + tw);
            const size_t y1 = std::min(H, y0 + th);
            quarvel::any_image tile = image;
            tile.data = image.data + y0 * image.stride + x0 * pixel;
            tile.width = x1 - x0;
            tile.height = y1 - y0;
            typed_image<unsigned char> tile_mask;
            if (!mask.empty()) tile_mask = mask.view(x0, y0, x1 - x0, y1 - y0);
            const double share = static_cast<double>((x1 - x0) * (y1 - y0)) /
                                 (static_cast<double>(W) * static_cast<double>(H));
            Keypoints points;
            Keypoints coarse;
            detectTile(tile,
                       tile_mask,
                       points,
                       coarse,
                       tileLimit(limit, share),
                       tileLimit(coarseLimit, share));
            for (Keypoints* set : {&points, &coarse}) {
                for (auto& p : set->points) {
                    p.x += static_cast<float>(x0);
                    p.y += static_cast<float>(y0);
                }
            }
            keypoints.merge(points);
            coarseKeypoints.merge(coarse);
        }
    }
    keypoints.width = coarseKeypoints.width = W;
    keypoints.height = coarseKeypoints.height = H;
}

void KeypointDetector::detectTile(const quarvel::any_image& image,
                                  const typed_image<unsigned char>& mask,
                                  Keypoints& keypoints,
                                  Keypoints& coarseKeypoints,
                                  size_t limit,
                                  size_t coarseLimit) {
    detected_.reserve(kListCapacity);
    selected_.reserve(kListCapacity);
    scratch_.reserve(kListCapacity);
    const quarvel::any_image source =
        image.type == kDataTypeFloat64
            ? convertImageScaled(image, image.channelLayout(), kDataTypeFloat32, true)
            : image;
    image_.upload(source);
    log_->detect(image_, detected_);
    // A tile under 4 pixels has nothing to reduce; the reduction would leave the previous
    // tile's pixels in place, so its colours are left zero instead.
    colour_source_ok_ = image_.width >= 4 && image_.height >= 4;
    if (colour_source_ok_) downscale_image(image_, reduced_image_, 4);
    if (!mask.empty()) {
        FeatureSet set;
        detected_.download(set);
        filterByMask(set, mask);
        detected_.upload(set);
    }
    describeSet(keypoints, limit, true);
    describeSet(coarseKeypoints, coarseLimit, false);
    keypoints.width = coarseKeypoints.width = image.width;
    keypoints.height = coarseKeypoints.height = image.height;
}

void KeypointDetector::describeSet(Keypoints& output, size_t max_count, bool by_response) {
    FeatureSet set;
    detected_.download(set);
    selectBest(set, set, max_count, by_response, false);
    selected_.upload(set);
    mldb_->orient(log_->pyramid(), selected_, scratch_);
    selected_.swap(scratch_);
    selected_.download(set);
    selectBest(set, set, max_count, by_response, false);
    selected_.upload(set);
    mldb_->describe(log_->pyramid(), selected_, output);
    sampleColors(output, 4);
}

void KeypointDetector::sampleColors(Keypoints& output, int factor) {
    const size_t count = output.points.size();
    const int type = static_cast<int>(image_.type);
    const ocl::KernelInfo* kernel = colourKernel(type);
    if (kernel == nullptr) throwUnsupportedDataType(type);
    const int channels = image_.channels;
    output.colors = quarvel::any_image();
    output.colors.allocate(count, 1, channels, type);
    output.colors.roles = image_.roles;
    output.colors.roles.resetOutOfRange(channels);
    if (count == 0) return;
    std::vector<float> coordinates(2 * count);
    for (size_t i = 0; i < count; ++i) {
        coordinates[2 * i] = output.points[i].x;
        coordinates[2 * i + 1] = output.points[i].y;
    }
    coordinate_buffer_.reserve(coordinates.size(), 1.1f);
    coordinate_buffer_.upload(coordinates.data(), coordinates.size());
    const size_t bytes = count * dataTypeSize(type) * static_cast<size_t>(channels);
    colour_buffer_.reserve(bytes, 1.1f);
    if (!colour_source_ok_) {
        output.colors.setZero();
        return;
    }
    const int stride = static_cast<int>(reduced_image_.elementStride());
    const uint32_t n = static_cast<uint32_t>(count);
    kernel->run(WorkSize(32, n),
                coordinate_buffer_,
                n,
                colour_buffer_,
                reduced_image_.buffer,
                stride,
                static_cast<int>(reduced_image_.width),
                static_cast<int>(reduced_image_.height),
                channels,
                factor);
    colour_buffer_.download(output.colors.data, bytes);
}

}  // namespace gpu
}  // namespace quarvel
