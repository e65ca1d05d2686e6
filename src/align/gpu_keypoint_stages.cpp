#include "align/gpu_keypoint_stages.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "gpu/work_size.h"

#include <stdexcept>
#include <vector>

namespace quarvel {
namespace gpu {

namespace detail {
extern const char kKeypointKernelsSource[];
}

namespace {

constexpr uint32_t kGroup = 32;
constexpr int kCellValues = 87;  // (4 + 9 + 16) cells x 3 sums
constexpr size_t kDescriptorBytes = 61;

void requireOpenCL() {
    // The keypoint kernels exist as OpenCL C only; CUDA builds carry no device code for them.
    if (Context().type() != kBackendOpenCL) {
        throw gpu_exception("The GPU keypoint detector needs an OpenCL device");
    }
}

}  // namespace

const ocl::ProgramInfo* keypointKernelProgram() {
    static const ocl::ProgramInfo program({}, "", detail::kKeypointKernelsSource);
    return &program;
}

LoG::LoG(int downscale,
         int octave_count,
         int levels_per_octave,
         int edge_ratio,
         float sigma0,
         float threshold,
         float border_factor)
    : downscale_(downscale),
      octave_count_(octave_count),
      levels_per_octave_(levels_per_octave),
      edge_ratio_(edge_ratio),
      sigma0_(sigma0),
      threshold_(threshold),
      border_factor_(border_factor),
      pyramid_(downscale, octave_count, levels_per_octave + 2, levels_per_octave, sigma0) {}

int64_t LoG::memoryUsage(
    size_t width, size_t height, int downscale, int octave_count, int levels_per_octave) {
    return GaussianPyramid::memoryUsage(
        width, height, downscale, octave_count, levels_per_octave + 2);
}

void LoG::locate(KeyPointList& points) {
    static const ocl::KernelInfo kernel(keypointKernelProgram(), "locatePoints");
    points.setCount(0);
    const uint32_t capacity = static_cast<uint32_t>(points.capacity());
    for (int o = 0; o < octave_count_; ++o) {
        const auto& octave = pyramid_.octaves()[static_cast<size_t>(o)];
        const int W = static_cast<int>(octave.width);
        const int H = static_cast<int>(octave.height);
        const int row_pairs = H <= 4 ? 0 : (H - 3) / 2;
        const int blocks = W <= 4 ? 0 : (W - 3) / 2;
        const int jobs = (levels_per_octave_ + 1) / 2 * row_pairs;
        const uint64_t items = static_cast<uint64_t>(jobs) * static_cast<uint64_t>(blocks);
        if (items == 0) continue;
        if (items > 0x7fffffffu) throw std::runtime_error("Image too large for the GPU detector");
        const WorkSize ws(kGroup, static_cast<uint32_t>(items));
        kernel.runTiled(ws,
                        pyramid_.level(0, 0),
                        pyramid_.octaveTable(),
                        pyramid_.sigmaBuffer(),
                        o,
                        levels_per_octave_,
                        threshold_,
                        edge_ratio_,
                        sigma0_,
                        border_factor_,
                        points.counter(),
                        points.points(),
                        capacity,
                        row_pairs,
                        blocks,
                        jobs);
    }
}

void LoG::detect(const any_image& image, KeyPointList& points) {
    requireOpenCL();
    if (image.buffer.empty()) throw std::runtime_error("Null image");
    pyramid_.build(image);
    points.width = static_cast<uint32_t>(image.width);
    points.height = static_cast<uint32_t>(image.height);
    points.baseFactor = downscale_;
    locate(points);
    const uint32_t found = points.count();
    if (found > points.capacity()) {
        points.reserve(2 * static_cast<size_t>(found));
        locate(points);
    }
}

void MLDB::orient(const GaussianPyramid& pyramid, const KeyPointList& in, KeyPointList& out) {
    requireOpenCL();
    static const ocl::KernelInfo kernel(keypointKernelProgram(), "getOrientationHist");
    out.width = in.width;
    out.height = in.height;
    out.baseFactor = in.baseFactor;
    const uint32_t count = in.count();
    if (out.capacity() < 2 * static_cast<size_t>(count))
        out.reserve(2 * static_cast<size_t>(count));
    const int octave_count = static_cast<int>(pyramid.octaves().size());
    const int level_count =
        pyramid.octaves().empty() ? 0 : static_cast<int>(pyramid.octaves()[0].levelCount);
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.setCount(0);
        if (count == 0) return;
        const uint32_t capacity = static_cast<uint32_t>(out.capacity());
        kernel.runTiled(WorkSize(kGroup, count),
                        pyramid.level(0, 0),
                        pyramid.octaveTable(),
                        octave_count,
                        level_count,
                        in.points(),
                        count,
                        out.counter(),
                        out.points(),
                        capacity);
        const uint32_t found = out.count();
        if (found <= capacity) return;
        out.reserve(2 * static_cast<size_t>(found));
    }
}

void MLDB::describe(const GaussianPyramid& pyramid, const KeyPointList& points, Keypoints& out) {
    requireOpenCL();
    static const ocl::KernelInfo extract(keypointKernelProgram(), "extractValues");
    static const ocl::KernelInfo compare(keypointKernelProgram(), "compareValues");
    FeatureSet set;
    points.download(set);
    const uint32_t count = static_cast<uint32_t>(set.count());
    out.clear();
    out.width = points.width;
    out.height = points.height;
    out.descriptorSize = kDescriptorBytes;
    out.descriptorKind = Keypoints::kBinaryDescriptors;
    out.points.assign(count, Keypoints::Point());
    out.descriptors.assign(count * kDescriptorBytes, 0);
    if (count == 0) return;
    values_.reserve(static_cast<size_t>(count) * kCellValues, 1.1f);
    rows_.reserve(static_cast<size_t>(count) * kDescriptorBytes, 1.1f);
    const int octave_count = static_cast<int>(pyramid.octaves().size());
    const int level_count = static_cast<int>(pyramid.octaves()[0].levelCount);
    const WorkSize ws(kGroup, count);
    extract.runTiled(ws,
                     pyramid.level(0, 0),
                     pyramid.octaveTable(),
                     octave_count,
                     level_count,
                     points.points(),
                     count,
                     values_);
    compare.runTiled(ws, values_, count, rows_);
    rows_.download(out.descriptors.data(), out.descriptors.size());
    std::vector<int32_t> groups(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const KeyPoint& p = set.points()[i];
        if (p.octave < 0 || p.octave >= octave_count || p.level < 0 || p.level >= level_count) {
            std::fill(out.descriptors.begin() + static_cast<long>(i * kDescriptorBytes),
                      out.descriptors.begin() + static_cast<long>((i + 1) * kDescriptorBytes),
                      0);
            continue;
        }
        const float f = octaveFactor(p.octave, pyramid.downscale());
        out.points[i] = {(p.x - 0.5f) * f + 0.5f, (p.y - 0.5f) * f + 0.5f, p.scale * f, p.response};
        groups[i] = p.group;
    }
    out.groupBy(groups);
    out.descriptorKind = Keypoints::kBinaryDescriptors;
}

}  // namespace gpu
}  // namespace quarvel
