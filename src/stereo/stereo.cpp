#include "stereo/stereo.h"

#include "core/exceptions.h"
#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/shared_device_buffer.h"
#include "image/bilateral_filter.h"
#include "image/data_type.h"
#include "image/image_conversion.h"
#include "stereo/device_filters.h"
#include "stereo/disparity_ops.h"
#include "stereo/gpu/hierarchical_stereo.h"
#include "stereo/stereo_cpu.h"
#include "stereo/stereo_dump.h"
#include "stereo/stereo_gpu.h"
#include "stereo/stereo_post_filters.h"
#include "stereo/stereo_private.h"
#include "stereo/stereo_region_filter.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace quarvel {
namespace {

constexpr float kInvalid = std::numeric_limits<float>::max();
constexpr int kTileSize = 1024;
constexpr int kTileMargin = 32;

void report(const std::function<void(double)>& progress, double percent) {
    if (progress) progress(percent);
}

std::function<void(double)> adaptor(const std::function<void(double)>& target,
                                    double from,
                                    double to) {
    StereoProgressAdaptor a;
    a.target = target;
    a.from = from;
    a.to = to;
    return a.callback();
}

bool packedInput(const any_image& image) {
    return image.empty() || image.stride == image.width * static_cast<std::size_t>(image.channels) *
                                                stereoSampleSize(image.type);
}

void checkPacked(const typed_image<float>& map) {
    if (map.stride != map.width) throw std::runtime_error("Non-continuous matrix");
}

std::string typeText(const any_image& left, const any_image& right) {
    if (left.type == right.type) return std::to_string(left.type);
    return "(" + std::to_string(left.type) + "-" + std::to_string(right.type) + ")";
}

void checkSameSize(const any_image& left, const any_image& right) {
    if (left.width != right.width || left.height != right.height ||
        left.channels != right.channels) {
        throw image_size_mismatch("Image size mismatch");
    }
}

// Copies the tile's own area out of a matched window.
void copyTile(const std::vector<float>& window,
              int windowWidth,
              int offsetX,
              int offsetY,
              int tileWidth,
              int tileHeight,
              typed_image<float>& out,
              int x,
              int y) {
    for (int r = 0; r < tileHeight; ++r) {
        const float* source =
            window.data() + static_cast<std::size_t>(r + offsetY) * windowWidth + offsetX;
        std::copy(source, source + tileWidth, out.row(static_cast<std::size_t>(y + r)) + x);
    }
}

// Disparity chunks of at most 256 values overlapping by 16; the device form only takes counts
// that are multiples of 32.
std::vector<std::pair<int, int>> disparityChunks(int first, int count, bool device) {
    std::vector<std::pair<int, int>> chunks;
    int remaining = count;
    while (remaining > 0) {
        int n = std::min(remaining, 256);
        if (device)
            n = remaining <= 64 ? 64 : remaining <= 128 ? 128 : remaining <= 192 ? 192 : 256;
        chunks.emplace_back(first, n);
        const int step = n < remaining ? n - 16 : n;
        remaining -= step;
        first += step;
    }
    return chunks;
}

any_image toFloat32IfDouble(const any_image& image) {
    if (image.type != kDataTypeFloat64 || image.empty()) return image;
    ChannelLayout layout = image.channelLayout();
    return convertImageScaled(image, layout, kDataTypeFloat32);
}

int sidePaths(int paths) {
    return paths == 4 || paths == 8 ? paths : 16;
}

}  // namespace

StereoCpuParams stereoCpuParams(const StereoParams& params) {
    StereoCpuParams p;
    p.costKind = 3;
    p.costWindowWidth = params.census_width;
    p.costWindowHeight = params.census_height;
    p.aggregationKind = 0;
    p.aggregationWindowWidth = 15;
    p.aggregationWindowHeight = 15;
    p.minFilterWindow = 1;
    p.maxCost = 255;
    p.optimizerKind = 7;
    p.sgPaths = params.paths;
    p.sgP1 = params.p1;
    p.sgP2 = params.p2;
    p.minCurvature = 0;
    p.leftRightCheck = params.lr_check ? 1 : 0;
    p.textureThreshold = params.texture_threshold;
    p.medianFilter = 0;
    p.speckleSize = 0;
    p.holeFiller = 0;
    return p;
}

void checkStereoInput(const any_image& left, const any_image& right, const StereoParams& params) {
    if (left.empty() || right.empty() || left.width == 0 || left.height == 0) {
        throw null_image();
    }
    checkSameSize(left, right);
    if (!packedInput(left) || !packedInput(right))
        throw std::runtime_error("Non-continuous matrix");
    const long long width = static_cast<long long>(left.width);
    if (left.width > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2) ||
        left.height > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) {
        throw permanent_error("Stereo pair of " + std::to_string(left.width) + "x" +
                              std::to_string(left.height) + " pixels is too large");
    }
    if (params.disp_num <= 0 || params.disp_num > width) {
        throw permanent_error("Disparity range of " + std::to_string(params.disp_num) +
                              " values is empty, negative or wider than the " +
                              std::to_string(width) + "-pixel image");
    }
    // A left column x meets the right column x - d: disparities at or beyond the width on either
    // side pair no column with any other.
    const long long last = static_cast<long long>(params.disp_min) + params.disp_num - 1;
    if (params.disp_min >= width || last <= -width) {
        throw permanent_error("Disparity range " + std::to_string(params.disp_min) + " to " +
                              std::to_string(last) + " leaves the " + std::to_string(width) +
                              "-pixel images no overlap");
    }
    if (params.census_width <= 0 || params.census_height <= 0 || params.census_width > 31 ||
        params.census_height > 31) {
        throw permanent_error("Census window of " + std::to_string(params.census_width) + "x" +
                              std::to_string(params.census_height) + " pixels is not supported");
    }
}

any_image rowBand(const any_image& image, std::size_t first, std::size_t end) {
    switch (image.type) {
        case kDataTypeUInt8:
        case kDataTypeUInt16:
        case kDataTypeUInt32:
        case kDataTypeFloat32:
        case kDataTypeFloat64:
            break;
        default:
            throwUnsupportedDataType(image.type);
    }
    if (first > end || end > image.height) {
        throw std::out_of_range("Row band lies outside the image");
    }
    any_image band;
    band.type = image.type;
    band.width = image.width;
    band.height = end - first;
    band.channels = image.channels;
    const std::size_t sample = image.sampleSize();
    band.stride = image.stride / sample * sample;
    band.data = image.data + first * image.stride;
    band.roles = image.roles;
    return band;
}

bool StereoPrivate::computeDisparity(const any_image& left,
                                     const any_image& right,
                                     typed_image<float>& disparity,
                                     const StereoParams& params,
                                     const std::function<void(double)>& progress,
                                     bool verbose) {
    const auto matching = adaptor(progress, 0.0, 80.0);
    bool matched = false;
    bool done = false;
    if (params.hierarchical) {
        if (hasGpu() && matchHierarchicalGpu(left, right, disparity, params, matching)) {
            matched = true;
            done = true;
        }
        if (!done) {
            if (hasGpu()) {
                ++statistics.cpu_fallbacks;
                std::cout << "GPU processing failed, switching to CPU mode" << std::endl;
            }
            const double start = stereoClock();
            matched = matchHierarchicalCpu(left, right, disparity, params, matching);
            addElapsed(statistics.matching_time, start);
        }
    } else {
        typed_image<float> cost;
        const double start = stereoClock();
        matched = matchFixedRange(left, right, disparity, cost, params, matching, verbose);
        addElapsed(statistics.matching_time, start);
    }
    if (!matched) return false;

    if (disparity.empty()) throw std::runtime_error("Null matrix");
    checkPacked(disparity);
    const int width = static_cast<int>(disparity.width);
    const int height = static_cast<int>(disparity.height);
    float* values = disparity.data;
    const std::string& prefix = params.debug_prefix;
    if (params.debug) {
        (void)dumpImage(left, prefix + "image_l.png");
        (void)dumpImage(right, prefix + "image_r.png");
        (void)dumpColored(disparity, prefix + "disp_raw.png");
        (void)params.dump(disparity.width, disparity.height, prefix + "params.txt");
    }

    double start = stereoClock();
    medianFilter(values, width, height);
    addElapsed(statistics.filter_time, start);

    start = stereoClock();
    invalidateDisparityBorders(values, width, height, std::max(width / 200, 5), kInvalid);
    addElapsed(statistics.border_time, start);

    if (params.filter_threshold != 0.0f) {
        start = stereoClock();
        removeSpecklesRelative(values, width, height, params.filter_threshold, kInvalid);
        addElapsed(statistics.filter_time, start);
    }
    if (params.sigma_depth != 0.0f && params.sigma_space != 0.0f) {
        start = stereoClock();
        smoothDisparity(values, width, height, params.sigma_depth, params.sigma_space, kInvalid);
        addElapsed(statistics.filter_time, start);
    }
    report(progress, 99.0);
    if (params.holes_threshold != 0.0f) {
        start = stereoClock();
        fillHolesRelative(values, width, height, params.holes_threshold, kInvalid);
        addElapsed(statistics.holes_time, start);
    }
    report(progress, 100.0);
    if (params.debug) {
        (void)dumpColored(disparity, prefix + "disp.png");
        (void)dumpFloatTiff(disparity, prefix + "disp_fp32.tif");
    }
    return true;
}

bool StereoPrivate::computeDisparities(const any_image& left,
                                       const any_image& right,
                                       typed_image<float>& disparityLeft,
                                       typed_image<float>& disparityRight,
                                       const StereoParams& params,
                                       const std::function<void(double)>& progress,
                                       bool verbose) {
    if (params.hierarchical) {
        return matchPyramid(left, right, disparityLeft, disparityRight, true, params, progress);
    }
    StereoParams leftParams = params;
    leftParams.hierarchical = false;
    StereoParams rightParams = leftParams;
    rightParams.disp_min = -(params.disp_min + params.disp_num);
    typed_image<float> cost;
    if (!matchFixedRange(
            left, right, disparityLeft, cost, leftParams, adaptor(progress, 0, 40), verbose)) {
        return false;
    }
    if (disparityLeft.empty()) throw std::runtime_error("Null matrix");
    if (!matchFixedRange(
            right, left, disparityRight, cost, rightParams, adaptor(progress, 40, 80), verbose)) {
        return false;
    }
    if (disparityRight.empty()) throw std::runtime_error("Null matrix");
    const std::string& prefix = params.debug_prefix;
    if (params.debug) {
        (void)dumpImage(left, prefix + "image_l.png");
        (void)dumpImage(right, prefix + "image_r.png");
        (void)dumpColored(disparityLeft, prefix + "disp_raw_l.png");
        (void)dumpColored(disparityRight, prefix + "disp_raw_r.png");
        (void)params.dump(disparityLeft.width, disparityLeft.height, prefix + "params.txt");
    }
    checkConsistency(disparityLeft, disparityRight);
    if (params.debug) {
        (void)dumpColored(disparityLeft, prefix + "disp_l.png");
        (void)dumpColored(disparityRight, prefix + "disp_r.png");
    }
    return true;
}

bool StereoPrivate::matchFixedRange(const any_image& left,
                                    const any_image& right,
                                    typed_image<float>& disparity,
                                    typed_image<float>& cost,
                                    const StereoParams& params,
                                    const std::function<void(double)>& progress,
                                    bool verbose) {
    disparity.resize(left.width, left.height, 1);
    cost.resize(left.width, left.height, 1);
    checkPacked(disparity);
    checkPacked(cost);
    if (!packedInput(left) || !packedInput(right))
        throw std::runtime_error("Non-continuous matrix");
    if (hasGpu() && left.width >= 32 && left.height >= 32) {
        if (matchTilesGpu(left, right, disparity, cost, params, progress, verbose)) return true;
        ++statistics.cpu_fallbacks;
        std::cout << "GPU processing failed, switching to CPU mode" << std::endl;
    }
    return matchTilesCpu(left, right, disparity, cost, params, progress, verbose);
}

bool StereoPrivate::matchHierarchicalGpu(const any_image& left,
                                         const any_image& right,
                                         typed_image<float>& disparity,
                                         const StereoParams& params,
                                         const std::function<void(double)>& progress) {
    HierarchicalStereoParams config;
    config.disp_min = params.disp_min;
    config.disp_num = params.disp_num;
    config.census_window = std::max(params.census_width, params.census_height);
    config.match_max = 255;
    config.P1 = params.p1;
    config.P2 = params.p2;
    config.num_directions = sidePaths(params.paths);
    config.dog_threshold = params.texture_threshold;
    config.lr_check = params.lr_check;
    try {
        const any_image l = toFloat32IfDouble(left);
        const any_image r = toFloat32IfDouble(right);
        hierarchicalGpu->setDumpPrefix(params.debug_prefix);
        disparity.resize(l.width, l.height, 1);
        hierarchicalGpu->computeDisparity(l, r, disparity, config, progress);
    } catch (const gpu::gpu_exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
        return false;
    }
    if (hierarchicalGpu->total_seconds > 0.0)
        statistics.matching_time += hierarchicalGpu->total_seconds;
    statistics.evaluations += hierarchicalGpu->volume;
    return true;
}

bool StereoPrivate::matchTilesCpu(const any_image& left,
                                  const any_image& right,
                                  typed_image<float>& disparity,
                                  typed_image<float>& cost,
                                  const StereoParams& params,
                                  const std::function<void(double)>& progress,
                                  bool verbose) {
    checkSameSize(left, right);
    const int width = static_cast<int>(left.width);
    const int height = static_cast<int>(left.height);
    StereoCpu matcher(stereoCpuParams(params));
    const auto [nx, ny] = tileCount(width, height, kTileSize);
    const auto [tw, th] = tileSize(width, height, kTileSize);
    if (verbose) {
        std::cout << "[CPU] estimating " << width << "x" << height << "x" << params.disp_num
                  << " disparity using " << tw << "x" << th << "x" << typeText(left, right)
                  << " tiles, offset " << params.disp_min << std::endl;
    }
    const std::size_t bufferSize =
        static_cast<std::size_t>(tw + 2 * kTileMargin) * (th + 2 * kTileMargin);
    std::vector<float> tileDisparity(bufferSize);
    std::vector<float> tileCost(bufferSize);
    if (!matcher.prepare(left, right, nullptr, left.width, left.height, left.channels)) {
        return false;
    }
    const auto chunks = disparityChunks(params.disp_min, params.disp_num, false);
    std::uint64_t evaluations = 0;
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            const int x = i * tw;
            const int y = j * th;
            const int x0 = std::max(0, x - kTileMargin);
            const int y0 = std::max(0, y - kTileMargin);
            const int ww = std::min(width, x + tw + kTileMargin) - x0;
            const int wh = std::min(height, y + th + kTileMargin) - y0;
            const std::size_t n = static_cast<std::size_t>(ww) * wh;
            std::fill(tileDisparity.begin(),
                      tileDisparity.begin() + static_cast<std::ptrdiff_t>(n),
                      kInvalid);
            std::fill(
                tileCost.begin(), tileCost.begin() + static_cast<std::ptrdiff_t>(n), kInvalid);
            for (const auto& [first, count] : chunks) {
                if (!matcher.matchTile(x0,
                                       y0,
                                       static_cast<std::uint64_t>(static_cast<std::int64_t>(first)),
                                       ww,
                                       wh,
                                       count,
                                       tileDisparity.data(),
                                       tileCost.data())) {
                    return false;
                }
                evaluations += static_cast<std::uint64_t>(count) * n;
            }
            const int ownWidth = std::min(tw, width - x);
            const int ownHeight = std::min(th, height - y);
            copyTile(tileDisparity, ww, x - x0, y - y0, ownWidth, ownHeight, disparity, x, y);
            copyTile(tileCost, ww, x - x0, y - y0, ownWidth, ownHeight, cost, x, y);
            report(progress, (j * nx + i + 1) * 100.0 / (nx * ny));
        }
    }
    statistics.evaluations += evaluations;
    return true;
}

bool StereoPrivate::matchTilesGpu(const any_image& leftInput,
                                  const any_image& rightInput,
                                  typed_image<float>& disparity,
                                  typed_image<float>& cost,
                                  const StereoParams& params,
                                  const std::function<void(double)>& progress,
                                  bool verbose) {
    const any_image left = toFloat32IfDouble(leftInput);
    const any_image right = toFloat32IfDouble(rightInput);
    checkSameSize(left, right);
    const int width = static_cast<int>(left.width);
    const int height = static_cast<int>(left.height);
    const int channels = left.channels;

    StereoGpuParams& block = gpu->params;
    block = StereoGpuParams();
    block.aggregation = 2;
    block.costFilter = 0;
    block.boxWidth = 15;
    block.boxHeight = 15;
    block.censusWindow = 7;
    block.maxCost = 255;
    block.wtaMode = 1;
    block.p1 = params.p1;
    block.p2 = params.p2;
    block.paths = params.paths;
    block.textureThreshold = params.texture_threshold;
    block.median = 0;

    int nx = std::max(1, (width + 512) / 1024);
    int ny = std::max(1, (height + 512) / 1024);
    int tw = 0;
    int th = 0;
    for (;;) {
        tw = (width + nx - 1) / nx;
        th = (height + ny - 1) / ny;
        if (tw < 32 || th < 32) return false;
        if (gpu->checkMemory(width,
                             th + 2 * kTileMargin,
                             channels,
                             tw + 2 * kTileMargin,
                             th + 2 * kTileMargin,
                             256,
                             left.type,
                             right.type)) {
            break;
        }
        if (th < tw) {
            ++nx;
        } else {
            ++ny;
        }
    }
    if (verbose) {
        std::cout << "[GPU] estimating " << width << "x" << height << "x" << params.disp_num
                  << " disparity using " << tw << "x" << th << "x" << typeText(left, right)
                  << " tiles, offset " << params.disp_min << std::endl;
    }
    const std::size_t bufferSize =
        static_cast<std::size_t>(tw + 2 * kTileMargin) * (th + 2 * kTileMargin);
    std::vector<float> tileDisparity(bufferSize);
    std::vector<float> tileCost(bufferSize);
    const auto chunks = disparityChunks(params.disp_min, params.disp_num, true);
    std::uint64_t evaluations = 0;
    // Tiles that reach past the image (the last row or column of the grid) are skipped.
    auto forEachTile =
        [&](const std::function<bool(int, int, int, int, int, int)>& bandStart,
            const std::function<bool(int, int, int, int, int, int, int, int)>& tile) {
            for (int j = 0; j < ny; ++j) {
                const int y = j * th;
                if (y >= height) break;
                const int y0 = std::max(0, y - kTileMargin);
                const int y1 = std::min(height, y + th + kTileMargin);
                if (!bandStart(j, y, y0, y1, 0, 0)) return false;
                for (int i = 0; i < nx; ++i) {
                    const int x = i * tw;
                    if (x >= width) break;
                    const int x0 = std::max(0, x - kTileMargin);
                    const int ww = std::min(width, x + tw + kTileMargin) - x0;
                    if (!tile(i, j, x, y, x0, y0, ww, y1 - y0)) return false;
                }
            }
            return true;
        };
    auto gpuBand = [&](int, int, int y0, int y1, int, int) {
        gpu->setImages(rowBand(left, y0, y1), rowBand(right, y0, y1), width, y1 - y0, channels);
        return true;
    };
    auto gpuTile = [&](int i, int j, int x, int y, int x0, int y0, int ww, int bh) {
        const std::size_t n = static_cast<std::size_t>(ww) * bh;
        std::fill(tileDisparity.begin(),
                  tileDisparity.begin() + static_cast<std::ptrdiff_t>(n),
                  kInvalid);
        std::fill(tileCost.begin(), tileCost.begin() + static_cast<std::ptrdiff_t>(n), kInvalid);
        for (const auto& [first, count] : chunks) {
            gpu->match(x0, 0, first, ww, bh, count, tileDisparity.data(), tileCost.data());
            evaluations += static_cast<std::uint64_t>(count) * n;
        }
        const int ownWidth = std::min(tw, width - x);
        const int ownHeight = std::min(th, height - y);
        copyTile(tileDisparity, ww, x - x0, y - y0, ownWidth, ownHeight, disparity, x, y);
        copyTile(tileCost, ww, x - x0, y - y0, ownWidth, ownHeight, cost, x, y);
        report(progress, (j * nx + i + 1) * 100.0 / (nx * ny));
        return true;
    };
    forEachTile(gpuBand, gpuTile);
    statistics.evaluations += evaluations;
    if (!params.self_check) return true;

    StereoCpu matcher(stereoCpuParams(params));
    typed_image<float> cpuDisparity(left.width, left.height, 1);
    typed_image<float> cpuCost(left.width, left.height, 1);
    auto cpuBand = [&](int, int, int y0, int y1, int, int) {
        return matcher.prepare(rowBand(left, y0, y1),
                               rowBand(right, y0, y1),
                               nullptr,
                               left.width,
                               static_cast<std::uint64_t>(y1 - y0),
                               channels);
    };
    auto cpuTile = [&](int, int, int x, int y, int x0, int y0, int ww, int bh) {
        const std::size_t n = static_cast<std::size_t>(ww) * bh;
        std::fill(tileDisparity.begin(),
                  tileDisparity.begin() + static_cast<std::ptrdiff_t>(n),
                  kInvalid);
        std::fill(tileCost.begin(), tileCost.begin() + static_cast<std::ptrdiff_t>(n), kInvalid);
        for (const auto& [first, count] : chunks) {
            if (!matcher.matchTile(x0,
                                   0,
                                   static_cast<std::uint64_t>(static_cast<std::int64_t>(first)),
                                   ww,
                                   bh,
                                   count,
                                   tileDisparity.data(),
                                   tileCost.data())) {
                return false;
            }
        }
        const int ownWidth = std::min(tw, width - x);
        const int ownHeight = std::min(th, height - y);
        copyTile(tileDisparity, ww, x - x0, y - y0, ownWidth, ownHeight, cpuDisparity, x, y);
        copyTile(tileCost, ww, x - x0, y - y0, ownWidth, ownHeight, cpuCost, x, y);
        return true;
    };
    if (!forEachTile(cpuBand, cpuTile)) return false;
    double dmax = 0.0;
    double cmax = 0.0;
    for (std::size_t y = 0; y < left.height; ++y) {
        for (std::size_t x = 0; x < left.width; ++x) {
            const double a = disparity.row(y)[x];
            const double b = cpuDisparity.row(y)[x];
            const double c = cost.row(y)[x];
            const double e = cpuCost.row(y)[x];
            dmax = std::max(dmax, a == b ? 0.0 : std::fabs(a - b));
            cmax = std::max(cmax, c == e ? 0.0 : std::fabs(c - e));
        }
    }
    if (dmax < 0.5 && cmax < 0.5) {
        std::cout << "self-check: passed" << std::endl;
    } else {
        std::cout << "self-check: failed (disp: " << dmax << ", conf:" << cmax << ")" << std::endl;
    }
    return true;
}

void StereoPrivate::medianFilter(float* values, int width, int height) {
    if (hasGpu()) {
        gpu::Context context;
        const std::uint64_t n = static_cast<std::uint64_t>(width) * height;
        if (context.freeMemory() / 2 >= 8 * n && context.maxAllocationSize() >= 4 * n) {
            try {
                gpu::shared_device_buffer_typed<float> source(n);
                gpu::shared_device_buffer_typed<float> destination(n);
                source.upload(values, n);
                gpu::stereo_median_filter(source,
                                          destination,
                                          static_cast<std::uint64_t>(width),
                                          static_cast<std::uint64_t>(height),
                                          kInvalid);
                destination.download(values, n, 0);
                return;
            } catch (const gpu::gpu_bad_alloc& e) {
                std::cout << "Warning in filtering: " << e.what() << std::endl;
            } catch (const gpu::gpu_exception& e) {
                std::cerr << "GPU filtering failed: " << e.what() << std::endl;
                std::cout << "using CPU implementation..." << std::endl;
            }
        }
    }
    StereoMedianFilter filter;
    if (filter.resize(static_cast<std::size_t>(width), static_cast<std::size_t>(height))) {
        (void)filter.apply(values);
    }
}

namespace {

std::size_t countValid(const float* values, int width, int height, float invalid) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    std::size_t valid = 0;
    for (std::size_t i = 0; i < n; ++i) valid += values[i] != invalid ? 1 : 0;
    return valid;
}

}  // namespace

bool removeSpecklesRelative(float* values, int width, int height, float threshold, float invalid) {
    const std::size_t valid = countValid(values, width, height, invalid);
    StereoRegionFilter filter(4.0f);
    if (!filter.resize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
        return false;
    }
    const float size = static_cast<float>(valid) * threshold;
    const std::uint64_t maxSize = size > 0.0f ? static_cast<std::uint64_t>(size) : 0;
    return filter.removeSpeckles(values, maxSize, invalid);
}

bool fillHolesRelative(float* values, int width, int height, float threshold, float invalid) {
    const std::size_t valid = countValid(values, width, height, invalid);
    StereoRegionFilter filter(4.0f);
    if (!filter.resize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
        return false;
    }
    const float size = static_cast<float>(valid) * threshold;
    const std::uint64_t maxSize = size > 0.0f ? static_cast<std::uint64_t>(size) : 0;
    return filter.fillHoles(values, maxSize, invalid);
}

void smoothDisparity(
    float* values, int width, int height, float sigmaDepth, float sigmaSpace, float invalid) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    float highest = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i] != invalid && values[i] > highest) highest = values[i];
    }
    // Invalid pixels sit 200 above every valid value, so the range term gives them no weight.
    std::vector<float> copy(values, values + n);
    for (float& v : copy) {
        if (v == invalid) v = highest + 200.0f;
    }
    std::cout << "filtering disparity image... " << std::flush;
    bilateralFilter(copy.data(),
                    static_cast<std::size_t>(width),
                    copy.data(),
                    static_cast<std::size_t>(width),
                    width,
                    height,
                    sigmaDepth,
                    sigmaSpace,
                    1,
                    0);
    std::cout << "done" << std::endl;
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i] != invalid) values[i] = copy[i];
    }
}

void checkConsistency(typed_image<float>& left, typed_image<float>& right) {
    const long long width = static_cast<long long>(left.width);
    std::vector<float> copy(left.width);
    for (std::size_t y = 0; y < left.height && y < right.height; ++y) {
        float* l = left.row(y);
        float* r = right.row(y);
        std::copy(l, l + width, copy.begin());
        for (long long x = 0; x < width; ++x) {
            const float d = l[x];
            if (d == kInvalid) continue;
            const double xr = x - std::floor(static_cast<double>(d) + 0.5);
            if (!(xr >= 0 && xr < width) ||
                !(std::fabs(d + r[static_cast<std::size_t>(xr)]) <= 1.0f)) {
                l[x] = kInvalid;
            }
        }
        for (long long x = 0; x < width; ++x) {
            const float e = r[x];
            if (e == kInvalid) continue;
            const double xl = x - std::floor(static_cast<double>(e) + 0.5);
            if (!(xl >= 0 && xl < width) ||
                !(std::fabs(e + copy[static_cast<std::size_t>(xl)]) <= 1.0f)) {
                r[x] = kInvalid;
            }
        }
    }
}

void checkConsistencyHalf(typed_image<float>& left, const typed_image<float>& rightHalf) {
    const long long width = static_cast<long long>(left.width);
    for (std::size_t y = 0; y < left.height; ++y) {
        float* l = left.row(y);
        const std::size_t hy = y / 2;
        const float* r = hy < rightHalf.height ? rightHalf.row(hy) : nullptr;
        for (long long x = 0; x < width; ++x) {
            const float d = l[x];
            if (d == kInvalid) continue;
            const double xr = x - std::floor(static_cast<double>(d) + 0.5);
            const std::size_t hx = xr >= 0 ? static_cast<std::size_t>(xr) / 2 : 0;
            // The half-size map may be a column or row short of half the full one (odd sizes).
            if (!(xr >= 0 && xr < width) || r == nullptr || hx >= rightHalf.width ||
                !(std::fabs(2.0f * r[hx] + d) <= 3.0f)) {
                l[x] = kInvalid;
            }
        }
    }
}

void removeSpeckles(typed_image<float>& disparity, std::uint64_t maxSize, float maxDiff) {
    checkPacked(disparity);
    StereoRegionFilter filter(maxDiff);
    if (!filter.resize(disparity.width, disparity.height)) return;
    (void)filter.removeSpeckles(disparity.data, maxSize, kInvalid);
}

Stereo::Stereo() : d_(std::make_unique<StereoPrivate>()) {}

Stereo::Stereo(const Stereo& other) : d_(std::make_unique<StereoPrivate>(*other.d_)) {}

Stereo& Stereo::operator=(const Stereo& other) {
    if (this != &other) *d_ = *other.d_;
    return *this;
}

Stereo::~Stereo() = default;

void Stereo::initGpu(std::uint64_t memoryLimit) {
    d_->gpu = std::make_shared<StereoGpu>();
    d_->hierarchicalGpu = std::make_shared<HierarchicalStereoGpu>();
    d_->hierarchicalGpu->setMemoryLimit(static_cast<std::size_t>(memoryLimit));
}

void Stereo::releaseGpu() {
    d_->gpu.reset();
    d_->hierarchicalGpu.reset();
}

bool Stereo::hasGpu() const {
    return d_->hasGpu();
}

bool Stereo::isCpuOnly() const {
    return d_->isCpuOnly();
}

StereoStatistics Stereo::statistics() const {
    return d_->statistics;
}

void Stereo::resetStatistics() {
    d_->statistics = StereoStatistics();
}

bool Stereo::computeDisparity(const any_image& left,
                              const any_image& right,
                              typed_image<float>& disparity,
                              const StereoParams& params,
                              const std::function<void(double)>& progress) {
    checkStereoInput(left, right, params);
    return d_->computeDisparity(left, right, disparity, params, progress, true);
}

bool Stereo::computeDisparities(const any_image& left,
                                const any_image& right,
                                typed_image<float>& disparityLeft,
                                typed_image<float>& disparityRight,
                                const StereoParams& params,
                                const std::function<void(double)>& progress) {
    checkStereoInput(left, right, params);
    return d_->computeDisparities(
        left, right, disparityLeft, disparityRight, params, progress, true);
}

}  // namespace quarvel
