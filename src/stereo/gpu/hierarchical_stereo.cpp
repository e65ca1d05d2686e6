#include "stereo/gpu/hierarchical_stereo.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/stereo_constants.h"
#include "image/data_type.h"
#include "stereo/gpu/stage_timer.h"
#include "stereo/hierarchy_levels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>

namespace quarvel {
namespace {

// Failures of the driver name this file and a fixed position, so that a report from a user
// identifies the check whatever the build.
const char* const kSourceName = "gpu/hierarchical_stereo";
constexpr int kChannelsCheck = 88;
constexpr int kSizeCheck = 90;
constexpr int kChannelsMatchCheck = 91;
constexpr int kInputCheck = 95;
constexpr int kSplitCheck = 116;
constexpr int kVolumeCheck = 724;

// Tiles overlap their neighbours and stripes overlap theirs by this many pixels.
constexpr int kMargin = 32;
constexpr int kFullCount = 64;

[[noreturn]] void fail(int line, const std::string& message) {
    gpu::throwFailure(kSourceName, line, message);
}

std::string shortTypeName(int type) {
    static const char* const names[] = {
        "undefined", "8i", "8u", "16i", "16u", "16f", "32i", "32u", "32f", "64i", "64u", "64f"};
    if (type >= 0 && type <= 11) return names[type];
    return "unknown (" + std::to_string(type) + ")";
}

bool supportedSampleType(int type) {
    return type == kDataTypeUInt8 || type == kDataTypeUInt16 || type == kDataTypeUInt32 ||
           type == kDataTypeFloat32;
}

// A view of rows y0 ... y1 - 1 of a host image, sharing its pixels.
any_image rowView(const any_image& image, size_t y0, size_t y1) {
    if (!supportedSampleType(image.type) && image.type != kDataTypeFloat64) {
        throwUnsupportedDataType(image.type);
    }
    any_image view;
    view.type = image.type;
    view.width = image.width;
    view.height = y1 - y0;
    view.channels = image.channels;
    view.stride = image.stride;
    view.data = image.data + y0 * image.stride;
    return view;
}

int roundUp32(int v) {
    return (v + 31) / 32 * 32;
}

}  // namespace

void HierarchicalStereoParams::validate() const {
    auto bad = [](const std::string& what) {
        throw gpu::gpu_exception("Invalid stereo parameters: " + what);
    };
    if (census_window < 1 || census_window > 31 || census_window % 2 == 0) {
        bad("census window " + std::to_string(census_window) + " is not an odd side from 1 to 31");
    }
    if (match_max < 1 || match_max > 65535) {
        bad("cost ceiling " + std::to_string(match_max) + " is outside 1 to 65535");
    }
    if (P1 < 0 || P1 > 65534 || P2 < 0 || P2 > 65535) {
        bad("penalties P1 " + std::to_string(P1) + " and P2 " + std::to_string(P2) +
            " are outside 0 to 65535");
    }
    if (num_directions < 0 || num_directions > 16) {
        bad(std::to_string(num_directions) + " aggregation directions (0 to 16 are possible)");
    }
    const long long lane =
        static_cast<long long>(num_directions) * (match_max + std::max<long long>(P2, P1 + 1LL));
    if (lane > 65535) {
        bad("path sums of " + std::to_string(num_directions) + " directions with cost ceiling " +
            std::to_string(match_max) + " and P2 " + std::to_string(P2) + " overflow 16-bit costs");
    }
    if (std::isnan(dog_threshold) || std::isinf(dog_threshold)) {
        bad("the texture threshold is not a finite number");
    }
}

HierarchicalStereoGpu::HierarchicalStereoGpu() {
    hamming_kernel.match_max = 255;
    sg_kernel.P1 = 40;
    sg_kernel.P2 = 200;
    wta_kernel.lr_check = 1;
}

std::string HierarchicalStereoGpu::dumpName(int level) const {
    std::string name = dump_prefix;
    if (!stripe_tag.empty()) name += stripe_tag + "_";
    return name + "l" + std::to_string(level);
}

void HierarchicalStereoGpu::computeDisparity(const any_image& left,
                                             const any_image& right,
                                             typed_image<float>& disp_l_out,
                                             const HierarchicalStereoParams& p,
                                             std::function<void(double)> progress) {
    typed_image<float> none;
    computeDisparity(left, right, disp_l_out, none, p, std::move(progress));
}

void HierarchicalStereoGpu::checkInputs(const any_image& left,
                                        const any_image& right,
                                        const typed_image<float>& out_l,
                                        const typed_image<float>& out_r,
                                        const HierarchicalStereoParams& p) const {
    if (left.channels != 1 && left.channels != 3) {
        fail(kChannelsCheck, "Unsupported channels number: " + std::to_string(left.channels));
    }
    if (left.width != right.width || left.height != right.height) {
        fail(kSizeCheck, "Images size mismatch!");
    }
    if (left.channels != right.channels)
        fail(kChannelsMatchCheck, "Images channels number mismatch!");
    if (left.width == 0 || left.height == 0 || left.data == nullptr || right.data == nullptr) {
        fail(kInputCheck, "Images without pixels");
    }
    // Kernel indices are 32-bit; a side beyond this cannot be addressed in any split.
    if (left.width > (1u << 20) || left.height > (1u << 20)) {
        fail(kInputCheck,
             "Images of " + std::to_string(left.width) + "x" + std::to_string(left.height) +
                 " are too large for the GPU matcher");
    }
    for (const any_image* image : {&left, &right}) {
        if (!supportedSampleType(image->type)) throwUnsupportedDataType(image->type);
        const size_t row_bytes =
            image->width * static_cast<size_t>(image->channels) * dataTypeSize(image->type);
        if (image->stride != row_bytes) {
            fail(kInputCheck,
                 "Image rows are not contiguous (stride " + std::to_string(image->stride) +
                     " bytes for rows of " + std::to_string(row_bytes) + ")");
        }
    }
    auto checkOutput = [&](const typed_image<float>& out, const char* which) {
        if (out.data == nullptr || out.width != left.width || out.height != left.height ||
            out.channels != 1 || out.stride < out.width) {
            fail(kInputCheck,
                 std::string("The ") + which +
                     " disparity map is not a one-channel float image of the "
                     "input size");
        }
    };
    checkOutput(out_l, "left");
    if (out_r.data != nullptr) checkOutput(out_r, "right");
    p.validate();
    const long long width = static_cast<long long>(left.width);
    const long long last = static_cast<long long>(p.disp_min) + p.disp_num - 1;
    if (p.disp_num < 1 || p.disp_num > width || p.disp_min <= -width || last >= width) {
        fail(kInputCheck,
             "Invalid disparity range: minimum " + std::to_string(p.disp_min) + ", count " +
                 std::to_string(p.disp_num) + " for images " + std::to_string(width) +
                 " pixels wide");
    }
}

void HierarchicalStereoGpu::computeDisparity(const any_image& left,
                                             const any_image& right,
                                             typed_image<float>& out_l,
                                             typed_image<float>& out_r,
                                             const HierarchicalStereoParams& p,
                                             std::function<void(double)> progress) {
    stage_times.clear();
    volume = 0;
    total_seconds = 0.0;
    checkInputs(left, right, out_l, out_r, p);
    const bool with_right = out_r.data != nullptr;
    const int width = static_cast<int>(left.width);
    const int height = static_cast<int>(left.height);
    channels = left.channels;

    levels = hierarchy_levels(width, height, p.disp_min, p.disp_num);
    const int per_word = 32 / channels;
    nbuffs = (per_word + p.census_window * p.census_window - 1) / per_word;
    sg_kernel.P1 = p.P1;
    sg_kernel.P2 = p.P2;
    sg_kernel.num_directions = p.num_directions;
    wta_kernel.lr_check = 0;
    hamming_kernel.match_max = p.match_max;
    params = p;

    int tiles_across = std::max(1, (width + 1535) / 1536);
    int stripes = std::max(1, (height + 1535) / 1536);
    while (true) {
        tile_width = (width + tiles_across - 1) / tiles_across;
        stripe_height = (height + stripes - 1) / stripes;
        if (fits(width,
                 stripe_height + 2 * kMargin,
                 tile_width + 2 * kMargin,
                 stripe_height + 2 * kMargin,
                 with_right,
                 p.census_window,
                 left.type,
                 right.type)) {
            break;
        }
        if (stripe_height < 32 || tile_width < 32) fail(kSplitCheck, "");
        if (tile_width >= stripe_height) {
            ++tiles_across;
        } else {
            ++stripes;
        }
    }
    stripes = (height + stripe_height - 1) / stripe_height;

    const std::string type = left.type == right.type ? shortTypeName(left.type)
                                                     : "(" + shortTypeName(left.type) + "-" +
                                                           shortTypeName(right.type) + ")";
    std::cout << "[GPU] estimating " << width << "x" << height << "x" << p.disp_num
              << " disparity using " << tile_width << "x" << stripe_height << "x" << type
              << " tiles" << std::endl;

    const int rows = stripe_height + 2 * kMargin;
    allocateBuffers(width, rows, left.type, right.type, with_right);
    typed_image<float> result_l(static_cast<size_t>(width), static_cast<size_t>(rows), 1);
    typed_image<float> result_r;
    if (with_right)
        result_r = typed_image<float>(static_cast<size_t>(width), static_cast<size_t>(rows), 1);

    for (int k = 0; k < stripes; ++k) {
        const int y0 = std::max(k * stripe_height - kMargin, 0);
        const int y1 = std::min((k + 1) * stripe_height + kMargin, height);
        if (stripes > 1) stripe_tag = "stripe" + std::to_string(y0) + "-" + std::to_string(y1);
        const any_image left_rows = rowView(left, static_cast<size_t>(y0), static_cast<size_t>(y1));
        const any_image right_rows =
            rowView(right, static_cast<size_t>(y0), static_cast<size_t>(y1));
        auto stripe_progress = [&](double fraction) {
            if (progress) progress((k + fraction) / stripes);
        };
        computeStripe(
            left_rows, right_rows, result_l, with_right ? &result_r : nullptr, stripe_progress);
        const int r_end = std::min((k + 1) * stripe_height, height);
        for (int r = k * stripe_height; r < r_end; ++r) {
            std::memcpy(out_l.data + static_cast<size_t>(r) * out_l.stride,
                        result_l.data + static_cast<size_t>(r - y0) * result_l.stride,
                        sizeof(float) * static_cast<size_t>(width));
            if (with_right) {
                std::memcpy(out_r.data + static_cast<size_t>(r) * out_r.stride,
                            result_r.data + static_cast<size_t>(r - y0) * result_r.stride,
                            sizeof(float) * static_cast<size_t>(width));
            }
        }
    }
}

void HierarchicalStereoGpu::buildLevels(int width, int rows) {
    level_sizes.assign(static_cast<size_t>(levels), vector2<int>());
    level_disp_min.assign(static_cast<size_t>(levels), 0);
    level_disp_min_r.assign(static_cast<size_t>(levels), 0);
    level_disp_num.assign(static_cast<size_t>(levels), 0);
    vector2<int> size(width, rows);
    int mn = params.disp_min;
    int num = params.disp_num;
    for (int i = levels - 1; i >= 0; --i) {
        const size_t k = static_cast<size_t>(i);
        level_sizes[k] = size;
        level_disp_min[k] = mn;
        level_disp_num[k] = num;
        level_disp_min_r[k] = 1 - num - mn;
        size = half_size(size);
        const int half_min = half_down(mn);
        num = (mn + num) / 2 - half_min + 1;
        mn = half_min;
    }
}

std::vector<HierarchicalStereoGpu::Tile> HierarchicalStereoGpu::tilesOf(int w) const {
    const int ntiles = (w + tile_width - 1) / tile_width;
    const int step = (w + ntiles - 1) / ntiles;
    std::vector<Tile> tiles;
    for (int t = 0; t < ntiles; ++t) {
        Tile tile;
        tile.core0 = t * step;
        tile.core1 = std::min((t + 1) * step, w);
        if (tile.core0 >= tile.core1) break;
        tile.x0 = std::max(t * step - kMargin, 0);
        tile.tw = std::min((t + 1) * step + kMargin, w) - tile.x0;
        tile.flags = (t != 0 ? 1 : 0) | (t != ntiles - 1 ? 4 : 0);
        tiles.push_back(tile);
    }
    // The last tile never has a right neighbour, also when rounding left it short of ntiles.
    if (!tiles.empty()) tiles.back().flags &= ~4;
    return tiles;
}

bool HierarchicalStereoGpu::fits(int width,
                                 int rows,
                                 int tile_columns,
                                 int tile_rows,
                                 bool with_right,
                                 int census_window,
                                 int type_l,
                                 int type_r) const {
    const std::uint64_t N =
        static_cast<std::uint64_t>(tile_columns) * static_cast<std::uint64_t>(tile_rows);
    const std::uint64_t m = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(rows);
    const std::uint64_t o = with_right ? m
                                       : static_cast<std::uint64_t>((width + 1) / 2) *
                                             static_cast<std::uint64_t>((rows + 1) / 2);
    const std::uint64_t dirs = static_cast<std::uint64_t>(params.num_directions);
    const int per_word = 32 / channels;
    const std::uint64_t words =
        static_cast<std::uint64_t>((per_word + census_window * census_window - 1) / per_word);
    const std::uint64_t dsi_bytes = 128 * N;
    const std::uint64_t offset_bytes = 4 * N;
    const std::uint64_t p2_bytes = 4 * N * dirs;
    const std::uint64_t path_bytes =
        4 * (10 * (static_cast<std::uint64_t>(tile_columns) + tile_rows) + 80) * dirs;
    const std::uint64_t census_bytes = 4 * words * m;
    const std::uint64_t pyramid = pyramid_bytes(width, rows, levels, channels, type_l, type_r);
    const std::uint64_t total = 2 * dsi_bytes + offset_bytes + p2_bytes + path_bytes +
                                2 * census_bytes + 8 * m + 8 * o + pyramid;
    gpu::Context context;
    std::uint64_t free_memory = context.freeMemory();
    if (memory_limit != 0 && free_memory > memory_limit) free_memory = memory_limit;
    const std::uint64_t budget = free_memory - 7 * free_memory / 10;
    const std::uint64_t largest = context.maxAllocationSize();
    const std::uint64_t single = largest - largest / 5;
    for (std::uint64_t bytes : {dsi_bytes,
                                offset_bytes,
                                path_bytes,
                                p2_bytes,
                                2 * o,
                                2 * m,
                                4 * m,
                                census_bytes,
                                4 * o}) {
        if (bytes > single) return false;
    }
    // Every buffer is indexed with 32-bit ints in the kernels.
    const std::uint64_t int_limit = static_cast<std::uint64_t>(INT_MAX);
    if (64 * N > int_limit || words * m > int_limit || N * dirs > int_limit) return false;
    return total <= budget;
}

std::uint64_t HierarchicalStereoGpu::estimateMemory(int width,
                                                    int height,
                                                    int census_window,
                                                    int channels,
                                                    bool with_right,
                                                    int type_l,
                                                    int type_r) {
    const std::uint64_t TC = width <= 1535 ? static_cast<std::uint64_t>(width) + 64 : 1600;
    const std::uint64_t TR = height <= 1535 ? static_cast<std::uint64_t>(height) + 64 : 1600;
    const int levels = hierarchy_levels(width, static_cast<int>(TR), 1000000);
    const std::uint64_t m = static_cast<std::uint64_t>(width) * TR;
    const std::uint64_t o =
        with_right ? m : static_cast<std::uint64_t>((width + 1) / 2) * ((TR + 1) / 2);
    const std::uint64_t N = TC * TR;
    const int per_word = 32 / std::max(channels, 1);
    const std::uint64_t words =
        static_cast<std::uint64_t>((per_word + census_window * census_window - 1) / per_word);
    const std::uint64_t P =
        pyramid_bytes(width, static_cast<int>(TR), levels, channels, type_l, type_r);
    return P + 8 * m + 8 * o + 324 * N + 640 * (TC + TR) + 5120 + 8 * words * m;
}

void HierarchicalStereoGpu::allocateBuffers(
    int width, int rows, int type_l, int type_r, bool with_right) {
    StageTimer timer("allocateBuffers", &stage_times, &total_seconds);
    if (static_cast<int>(pyramid_l.size()) < levels) pyramid_l.resize(static_cast<size_t>(levels));
    if (static_cast<int>(pyramid_r.size()) < levels) pyramid_r.resize(static_cast<size_t>(levels));
    vector2<int> size(width, rows);
    for (int i = levels - 1; i >= 0; --i) {
        const size_t k = static_cast<size_t>(i);
        pyramid_l[k].allocate(
            static_cast<size_t>(size.x()), static_cast<size_t>(size.y()), channels, type_l);
        pyramid_r[k].allocate(
            static_cast<size_t>(size.x()), static_cast<size_t>(size.y()), channels, type_r);
        size = half_size(size);
    }
    const size_t N = static_cast<size_t>(tile_width + 2 * kMargin) *
                     static_cast<size_t>(stripe_height + 2 * kMargin);
    const size_t m = static_cast<size_t>(width) * static_cast<size_t>(rows);
    const size_t o =
        with_right ? m : static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((rows + 1) / 2);
    const size_t dirs = static_cast<size_t>(std::max(params.num_directions, 1));
    const float factor = 1.1f;
    disps_offset.reserve(N, factor);
    dsi.reserve(64 * N, factor);
    sum.reserve(64 * N, factor);
    p2_maps.reserve(N * dirs, factor);
    paths.reserve(
        (10 * (static_cast<size_t>(tile_width) + static_cast<size_t>(stripe_height)) + 1360) * dirs,
        factor);
    disps_min_l.reserve(m, factor);
    disps_min_r.reserve(o, factor);
    disps_num_l.reserve(m, factor);
    disps_num_r.reserve(o, factor);
    census_l.reserve(static_cast<size_t>(nbuffs) * m, factor);
    census_r.reserve(static_cast<size_t>(nbuffs) * m, factor);
    disp_l.reserve(m, factor);
    disp_r.reserve(o, factor);
    conf = gpu::shared_device_buffer_typed<float>();
}

void HierarchicalStereoGpu::imagePyramid(const any_image& left_rows, const any_image& right_rows) {
    StageTimer timer("imagePyramid", &stage_times, &total_seconds);
    const size_t top = static_cast<size_t>(levels - 1);
    pyramid_l[top].buffer.upload(left_rows.data, left_rows.stride * left_rows.height);
    pyramid_r[top].buffer.upload(right_rows.data, right_rows.stride * right_rows.height);
    for (int i = levels - 2; i >= 0; --i) {
        const size_t k = static_cast<size_t>(i);
        const vector2<int>& src = level_sizes[k + 1];
        const vector2<int>& dst = level_sizes[k];
        downscale_kernel.downscale(
            pyramid_l[k + 1], pyramid_l[k], src.x(), src.y(), dst.x(), dst.y(), channels);
        downscale_kernel.downscale(
            pyramid_r[k + 1], pyramid_r[k], src.x(), src.y(), dst.x(), dst.y(), channels);
    }
}

void HierarchicalStereoGpu::census(int level, int census_window) {
    StageTimer timer("census", &stage_times, &total_seconds);
    const size_t k = static_cast<size_t>(level);
    const vector2<int>& size = level_sizes[k];
    census_kernel.census(
        pyramid_l[k], census_l, size.x(), size.y(), channels, census_window, 0, size.y());
    census_kernel.census(
        pyramid_r[k], census_r, size.x(), size.y(), channels, census_window, 0, size.y());
}

void HierarchicalStereoGpu::fullDisparity(int level, bool left) {
    StageTimer timer("fullDisparity", &stage_times, &total_seconds);
    const size_t k = static_cast<size_t>(level);
    const int w = level_sizes[k].x();
    const int h = level_sizes[k].y();
    const int n = std::max(level_disp_num[k], kFullCount);
    const int nA = roundUp32(n);
    const int mn = left ? level_disp_min[k] : level_disp_min_r[k];
    auto& map = left ? disp_l : disp_r;
    const auto& image = left ? pyramid_l[k] : pyramid_r[k];
    const float invalid = gpu::invalid_disparity();
    for (const Tile& tile : tilesOf(w)) {
        hamming_kernel.disp_min = mn;
        hamming_kernel.disp_num = nA;
        hamming_kernel.hamming(left ? census_l : census_r,
                               left ? census_r : census_l,
                               dsi,
                               tile.x0,
                               0,
                               tile.tw,
                               h,
                               w,
                               h,
                               nbuffs,
                               0,
                               h);
        sg_kernel.aggregate(
            dsi, sum, image, p2_maps, paths, tile.x0, 0, tile.tw, h, w, h, channels, nA);
        // The transposed volume pads each disparity row to 32 costs.
        const int pitch = roundUp32(tile.tw);
        sum.reserve(static_cast<size_t>(pitch) * static_cast<size_t>(nA) * static_cast<size_t>(h),
                    1.1f);
        // The transpose moves 32-bit words holding two costs each.
        gpu::shared_device_buffer_typed<unsigned int> src_words;
        static_cast<gpu::shared_device_buffer&>(src_words) = dsi;
        gpu::shared_device_buffer_typed<unsigned int> dst_words;
        static_cast<gpu::shared_device_buffer&>(dst_words) = sum;
        transpose_kernel.transpose(src_words,
                                   nA * static_cast<int>(gpu::cost_size()),
                                   dst_words,
                                   pitch * static_cast<int>(gpu::cost_size()),
                                   tile.tw,
                                   nA,
                                   h);
        wta_kernel.fill_mem(map, tile.core0, 0, tile.core1 - tile.core0, h, invalid, w);
        wta_kernel.fill_mem(conf, tile.core0, 0, tile.core1 - tile.core0, h, invalid, w);
        wta_kernel.wta(sum,
                       pitch * static_cast<int>(gpu::cost_size()),
                       map,
                       conf,
                       tile.x0,
                       0,
                       tile.tw,
                       h,
                       w,
                       mn,
                       nA,
                       tile.flags,
                       kMargin,
                       1);
        volume += static_cast<std::uint64_t>(nA) * static_cast<std::uint64_t>(tile.tw) *
                  static_cast<std::uint64_t>(h);
    }
}

void HierarchicalStereoGpu::estimateRange(
    const gpu::shared_device_buffer_typed<float>& disp,
    gpu::shared_device_buffer_typed<short>& disps_min,
    gpu::shared_device_buffer_typed<unsigned short>& disps_num,
    const vector2<int>& coarse,
    const vector2<int>& fine) {
    StageTimer timer("estimateRange", &stage_times, &total_seconds);
    range_kernel.estimate_disparity_range(
        disp, disps_min, disps_num, coarse.x(), coarse.y(), fine.x(), fine.y());
}

void HierarchicalStereoGpu::rangedDisparity(
    gpu::shared_device_buffer_typed<short>& disps_min,
    gpu::shared_device_buffer_typed<unsigned short>& disps_num,
    int level,
    bool left,
    const std::function<void(double)>& progress) {
    StageTimer timer("rangedDisparity", &stage_times, &total_seconds);
    const size_t k = static_cast<size_t>(level);
    const int w = level_sizes[k].x();
    const int h = level_sizes[k].y();
    auto& map = left ? disp_l : disp_r;
    const auto& image = left ? pyramid_l[k] : pyramid_r[k];
    const float invalid = gpu::invalid_disparity();
    const std::vector<Tile> tiles = tilesOf(w);
    for (size_t t = 0; t < tiles.size(); ++t) {
        const Tile& tile = tiles[t];
        range_kernel.prefix_sum_exclusive(disps_num, disps_offset, tile.x0, 0, tile.tw, h, w);
        int last_offset = 0;
        unsigned short last_count = 0;
        disps_offset.download(
            &last_offset, 1, static_cast<size_t>(tile.tw) * static_cast<size_t>(h) - 1);
        disps_num.download(&last_count,
                           1,
                           static_cast<size_t>(h - 1) * static_cast<size_t>(w) +
                               static_cast<size_t>(tile.x0 + tile.tw - 1));
        const std::uint32_t tile_volume =
            static_cast<std::uint32_t>(last_offset) + static_cast<std::uint32_t>(last_count);
        if (tile_volume == 4294967295u || tile_volume > dsi.size()) {
            fail(kVolumeCheck, "Bad volume! (tile_volume=" + std::to_string(tile_volume) + ")");
        }
        hamming_kernel.hamming_ranged(left ? census_l : census_r,
                                      left ? census_r : census_l,
                                      dsi,
                                      disps_offset,
                                      disps_min,
                                      disps_num,
                                      tile.x0,
                                      0,
                                      tile.tw,
                                      h,
                                      w,
                                      h,
                                      nbuffs,
                                      0,
                                      h,
                                      1);
        {
            StageTimer sg_timer("rangedDisparity/sg", &stage_times, nullptr);
            sg_kernel.aggregate_ranged(dsi,
                                       sum,
                                       image,
                                       p2_maps,
                                       paths,
                                       disps_offset,
                                       disps_min,
                                       disps_num,
                                       tile.x0,
                                       0,
                                       tile.tw,
                                       h,
                                       w,
                                       h,
                                       channels,
                                       tile_volume,
                                       false);
        }
        wta_kernel.fill_mem(map, tile.core0, 0, tile.core1 - tile.core0, h, invalid, w);
        wta_kernel.fill_mem(conf, tile.core0, 0, tile.core1 - tile.core0, h, invalid, w);
        wta_kernel.wta_ranged(sum,
                              map,
                              conf,
                              disps_offset,
                              disps_min,
                              disps_num,
                              tile.x0,
                              0,
                              tile.tw,
                              h,
                              w,
                              tile.flags,
                              kMargin,
                              1);
        volume += tile_volume;
        if (progress) progress(static_cast<double>(t + 1) / static_cast<double>(tiles.size()));
    }
}

void HierarchicalStereoGpu::applyDogFilter(gpu::shared_device_buffer_typed<float>& disp,
                                           int width,
                                           int height,
                                           int level,
                                           bool left,
                                           float dog_threshold) {
    const size_t k = static_cast<size_t>(level);
    dog_kernel.dogFilter(
        left ? pyramid_l[k] : pyramid_r[k], disp, width, height, channels, dog_threshold);
}

void HierarchicalStereoGpu::filterLRCheck(gpu::shared_device_buffer_typed<float>& first,
                                          gpu::shared_device_buffer_typed<float>& second,
                                          int width,
                                          int height) {
    StageTimer timer("filterLRCheck", &stage_times, &total_seconds);
    lr_kernel.lr_check(first, second, width, height);
}

void HierarchicalStereoGpu::filterCoarseLRCheck(gpu::shared_device_buffer_typed<float>& disp,
                                                gpu::shared_device_buffer_typed<float>& coarse,
                                                int width,
                                                int height,
                                                int coarse_width,
                                                int coarse_height) {
    StageTimer timer("filterCoarseLRCheck", &stage_times, &total_seconds);
    lr_kernel.coarse_lr_check(disp, coarse, width, height, coarse_width, coarse_height);
}

void HierarchicalStereoGpu::readDisparity(const gpu::shared_device_buffer_typed<float>& disp,
                                          typed_image<float>& host,
                                          int width,
                                          int height) {
    StageTimer timer("readDisparity", &stage_times, &total_seconds);
    disp.download(host.data, static_cast<size_t>(width) * static_cast<size_t>(height));
}

void HierarchicalStereoGpu::computeStripe(const any_image& left_rows,
                                          const any_image& right_rows,
                                          typed_image<float>& result_l,
                                          typed_image<float>* result_r,
                                          const std::function<void(double)>& progress) {
    StageTimer timer("computeDisparity", &stage_times, nullptr);
    const int width = static_cast<int>(left_rows.width);
    const int rows = static_cast<int>(left_rows.height);
    buildLevels(width, rows);
    const bool with_right = result_r != nullptr;
    const int L = levels - 1;

    // Progress weights: a finer level costs four times the one below it.
    std::vector<double> weight(static_cast<size_t>(levels), 0.0);
    double weight_sum = 0.0;
    for (int i = 1; i <= L; ++i) {
        const double w = std::pow(4.0, i);
        weight[static_cast<size_t>(i)] = (i == L && !with_right) ? w : 2 * w;
        weight_sum += weight[static_cast<size_t>(i)];
    }
    auto passProgress = [&](int level, bool second) {
        double c = 0.0;
        for (int i = 1; i < level; ++i) c += weight[static_cast<size_t>(i)];
        const double span = std::pow(4.0, level);
        const double lo = (c + (second ? span : 0.0)) / weight_sum;
        const double hi = (c + (second ? 2 * span : span)) / weight_sum;
        return [&progress, lo, hi](double p) {
            if (progress) progress(lo + p * (hi - lo));
        };
    };

    imagePyramid(left_rows, right_rows);
    census(0, params.census_window);
    fullDisparity(0, true);
    fullDisparity(0, false);
    for (int i = 1; i < L; ++i) {
        const size_t k = static_cast<size_t>(i);
        estimateRange(disp_l, disps_min_l, disps_num_l, level_sizes[k - 1], level_sizes[k]);
        estimateRange(disp_r, disps_min_r, disps_num_r, level_sizes[k - 1], level_sizes[k]);
        census(i, params.census_window);
        rangedDisparity(disps_min_l, disps_num_l, i, true, passProgress(i, false));
        rangedDisparity(disps_min_r, disps_num_r, i, false, passProgress(i, true));
        if (params.lr_check) filterLRCheck(disp_l, disp_r, level_sizes[k].x(), level_sizes[k].y());
    }
    const size_t fine = static_cast<size_t>(L);
    const vector2<int> size = level_sizes[fine];
    estimateRange(disp_l, disps_min_l, disps_num_l, level_sizes[fine - 1], size);
    if (with_right) estimateRange(disp_r, disps_min_r, disps_num_r, level_sizes[fine - 1], size);
    census(L, params.census_window);
    rangedDisparity(disps_min_l, disps_num_l, L, true, passProgress(L, false));
    if (with_right) rangedDisparity(disps_min_r, disps_num_r, L, false, passProgress(L, true));
    applyDogFilter(disp_l, size.x(), size.y(), L, true, params.dog_threshold);
    if (with_right) {
        applyDogFilter(disp_r, size.x(), size.y(), L, false, params.dog_threshold);
        if (params.lr_check) filterLRCheck(disp_l, disp_r, size.x(), size.y());
        readDisparity(disp_r, *result_r, size.x(), size.y());
        readDisparity(disp_l, result_l, size.x(), size.y());
    } else {
        if (params.lr_check) {
            const vector2<int>& coarse = level_sizes[fine - 1];
            filterCoarseLRCheck(disp_l, disp_r, size.x(), size.y(), coarse.x(), coarse.y());
        }
        readDisparity(disp_l, result_l, size.x(), size.y());
    }
}

}  // namespace quarvel
