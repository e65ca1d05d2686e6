#include "gpu/any_image.h"
#include "gpu/gpu_exception.h"
#include "gpu/gpu_test_support.h"
#include "gpu/opencl/program_info.h"
#include "gpu/shared_device_buffer.h"
#include "gpu/work_size.h"
#include "image/data_type.h"
#include "stereo/gpu/aggr/sg16u.h"
#include "stereo/gpu/census_kernel.h"
#include "stereo/gpu/disparity_range_kernel.h"
#include "stereo/gpu/dog_filter_kernel.h"
#include "stereo/gpu/downscale_kernel.h"
#include "stereo/gpu/hamming_kernel.h"
#include "stereo/gpu/lr_check_kernel.h"
#include "stereo/gpu/stereo_program.h"
#include "stereo/gpu/transpose_kernel.h"
#include "stereo/gpu/wta_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace quarvel {
namespace {

using test::OpenCLTest;

template <class T>
gpu::shared_device_buffer_typed<T> deviceCopy(const std::vector<T>& host) {
    gpu::shared_device_buffer_typed<T> buffer(std::max<size_t>(host.size(), 1));
    if (!host.empty()) buffer.upload(host.data(), host.size());
    return buffer;
}

template <class T>
std::vector<T> hostCopy(const gpu::shared_device_buffer_typed<T>& buffer, size_t count) {
    std::vector<T> host(count);
    buffer.download(host.data(), count);
    return host;
}

template <class T>
gpu::any_image deviceImage(const std::vector<T>& samples, int width, int height, int channels) {
    gpu::any_image image;
    image.allocate(
        static_cast<size_t>(width), static_cast<size_t>(height), channels, DataTypeOf<T>::code);
    image.buffer.upload(samples.data(), samples.size() * sizeof(T));
    return image;
}

std::vector<unsigned char> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(0, 255);
    std::vector<unsigned char> v(n);
    for (auto& x : v) x = static_cast<unsigned char>(dist(rng));
    return v;
}

// Census signatures computed directly from their definition.
template <class T>
std::vector<unsigned> scalarCensus(const std::vector<T>& img, int w, int h, int cn, int S) {
    const int r = (S - 1) / 2;
    const int per_word = 32 / cn;
    const int nbuffs = censusWords(S, cn);
    std::vector<unsigned> out(static_cast<size_t>(nbuffs) * w * h, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int position = 0;
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx) {
                    unsigned& word =
                        out[static_cast<size_t>(position / per_word) * w * h + y * w + x];
                    for (int c = 0; c < cn; ++c) {
                        const int xx = x + dx;
                        const int yy = y + dy;
                        const T v = (xx >= 0 && xx < w && yy >= 0 && yy < h)
                                        ? img[(static_cast<size_t>(yy) * w + xx) * cn + c]
                                        : T(0);
                        word = (word << 1) |
                               (v < img[(static_cast<size_t>(y) * w + x) * cn + c] ? 1u : 0u);
                    }
                    ++position;
                }
            }
        }
    }
    return out;
}

TEST_F(OpenCLTest, CensusMatchesDirectComputation) {
    struct Case {
        const char* name;
        int width, height, channels, window;
    };
    const Case cases[] = {
        {"one channel 7x7", 37, 21, 1, 7},
        {"three channels 9x9", 19, 17, 3, 9},
        {"three channels 3x3", 16, 16, 3, 3},
        {"single position", 5, 4, 1, 1},
    };
    CensusKernel kernel;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pixels = randomBytes(static_cast<size_t>(c.width) * c.height * c.channels, 7);
        const auto image = deviceImage(pixels, c.width, c.height, c.channels);
        const int nbuffs = censusWords(c.window, c.channels);
        gpu::shared_device_buffer_typed<unsigned> signatures(static_cast<size_t>(nbuffs) * c.width *
                                                             c.height);
        kernel.census(image, signatures, c.width, c.height, c.channels, c.window, 0, 0);
        EXPECT_EQ(hostCopy(signatures, signatures.size()),
                  scalarCensus(pixels, c.width, c.height, c.channels, c.window));
    }
}

TEST_F(OpenCLTest, CensusOfFloatsTreatsOutsideAsZero) {
    // A negative centre is above no outside zero; a positive one is above all of them.
    const std::vector<float> pixels = {-1.0f, 2.0f, 0.5f, -0.25f, 3.0f, -2.0f};
    const auto image = deviceImage(pixels, 3, 2, 1);
    gpu::shared_device_buffer_typed<unsigned> signatures(6);
    CensusKernel().census(image, signatures, 3, 2, 1, 3, 0, 0);
    EXPECT_EQ(hostCopy(signatures, 6), scalarCensus(pixels, 3, 2, 1, 3));
}

TEST_F(OpenCLTest, CensusRefusesBadArguments) {
    const auto image = deviceImage(std::vector<unsigned char>(64, 1), 8, 8, 1);
    gpu::shared_device_buffer_typed<unsigned> signatures(1024);
    try {
        CensusKernel().census(image, signatures, 8, 4, 2, 3, 0, 0);
        FAIL() << "two channels accepted";
    } catch (const ocl::ocl_exception& e) {
        EXPECT_STREQ(e.what(), "Unsupported channels number: 2!");
    }
    gpu::any_image shorts = image;
    shorts.type = kDataTypeInt16;
    try {
        CensusKernel().census(shorts, signatures, 8, 8, 1, 3, 0, 0);
        FAIL() << "int16 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported data type: int16");
    }
    gpu::shared_device_buffer_typed<unsigned> small(10);
    EXPECT_THROW(CensusKernel().census(image, small, 8, 8, 1, 7, 0, 0), gpu::gpu_exception);
    EXPECT_THROW(CensusKernel().census(image, signatures, 8, 8, 1, 4, 0, 0), gpu::gpu_exception);
}

TEST_F(OpenCLTest, TransposeSwapsRowsAndColumnsOfEachSlice) {
    const int width = 40, height = 70, slices = 2;
    const int src_pitch = 96;  // elements, a multiple of 32 at least height
    const int dst_pitch = 64;  // at least width raised to 32
    std::vector<unsigned short> src(static_cast<size_t>(slices) * width * src_pitch);
    std::mt19937 rng(3);
    for (auto& v : src) v = static_cast<unsigned short>(rng());
    std::vector<unsigned> words(src.size() / 2);
    std::memcpy(words.data(), src.data(), src.size() * 2);
    auto in = deviceCopy(words);
    gpu::shared_device_buffer_typed<unsigned> out(static_cast<size_t>(slices) * height * dst_pitch /
                                                  2);
    TransposeKernel().transpose(in, src_pitch * 2, out, dst_pitch * 2, width, height, slices);
    std::vector<unsigned short> dst(out.size() * 2);
    out.download(reinterpret_cast<unsigned*>(dst.data()), out.size());
    for (int s = 0; s < slices; ++s) {
        for (int q = 0; q < height; ++q) {
            for (int p = 0; p < width; ++p) {
                ASSERT_EQ(dst[(static_cast<size_t>(s) * height + q) * dst_pitch + p],
                          src[(static_cast<size_t>(s) * width + p) * src_pitch + q]);
            }
        }
    }
    // Without a GPU context the pitch test still comes first, then the context is missed.
    EXPECT_THROW(test::onFreshThread(
                     [&] { TransposeKernel().transpose(in, 128, out, 128, width, height, 1); }),
                 gpu::gpu_exception);
    EXPECT_THROW(test::onFreshThread(
                     [&] { TransposeKernel().transpose(in, 96, out, 128, width, height, 1); }),
                 ocl::ocl_exception);
    try {
        TransposeKernel().transpose(in, 96, out, 128, width, height, 1);
        FAIL() << "pitch 96 accepted";
    } catch (const ocl::ocl_exception& e) {
        EXPECT_STREQ(e.what(), "Wrong stride step: 96 and 128!");
    }
}

unsigned scalarCost(const std::vector<unsigned>& l,
                    const std::vector<unsigned>& r,
                    int w,
                    int h,
                    int nbuffs,
                    int x,
                    int y,
                    int d,
                    int match_max) {
    const int xr = x - d;
    if (xr < 0 || xr >= w) return static_cast<unsigned>(match_max);
    unsigned sum = 0;
    for (int n = 0; n < nbuffs; ++n) {
        const size_t plane = static_cast<size_t>(n) * w * h;
        sum += static_cast<unsigned>(
            std::bitset<32>(l[plane + y * w + x] ^ r[plane + y * w + xr]).count());
    }
    return std::min(sum, static_cast<unsigned>(match_max));
}

struct SignaturePair {
    int width = 45, height = 13, nbuffs = 2;
    std::vector<unsigned> left, right;
    SignaturePair() {
        std::mt19937 rng(11);
        left.resize(static_cast<size_t>(nbuffs) * width * height);
        right.resize(left.size());
        for (auto& v : left) v = rng() & 0x1FFFFu;
        for (auto& v : right) v = rng() & 0x1FFFFu;
    }
};

TEST_F(OpenCLTest, HammingFullVolumeMatchesDirectCosts) {
    SignaturePair s;
    auto l = deviceCopy(s.left);
    auto r = deviceCopy(s.right);
    HammingKernel kernel;
    kernel.match_max = 20;
    for (int disp_min : {0, -7}) {
        SCOPED_TRACE(disp_min);
        kernel.disp_min = disp_min;
        kernel.disp_num = 32;
        const int col0 = 5, ncols = 30, nrows = s.height;
        gpu::shared_device_buffer_typed<unsigned short> volume(static_cast<size_t>(ncols) * nrows *
                                                               32);
        kernel.hamming(l, r, volume, col0, 0, ncols, nrows, s.width, s.height, s.nbuffs);
        const auto costs = hostCopy(volume, volume.size());
        for (int y = 0; y < nrows; ++y) {
            for (int x = 0; x < ncols; ++x) {
                for (int k = 0; k < 32; ++k) {
                    ASSERT_EQ(costs[(static_cast<size_t>(y) * ncols + x) * 32 + k],
                              scalarCost(s.left,
                                         s.right,
                                         s.width,
                                         s.height,
                                         s.nbuffs,
                                         col0 + x,
                                         y,
                                         disp_min + k,
                                         20));
                }
            }
        }
    }
    kernel.disp_num = 48;
    gpu::shared_device_buffer_typed<unsigned short> volume(100000);
    try {
        kernel.hamming(l, r, volume, 0, 0, 8, 8, s.width, s.height, s.nbuffs);
        FAIL() << "48 disparities accepted";
    } catch (const gpu::gpu_exception& e) {
        EXPECT_STREQ(e.what(), "Wrong disparity number: 48! (not aligned)");
    }
    EXPECT_EQ(hammingGroupEdge(1024), 4);
    EXPECT_EQ(hammingGroupEdge(256), 2);
    EXPECT_EQ(hammingGroupEdge(64), 1);
    try {
        hammingGroupEdge(31);
        FAIL();
    } catch (const gpu::gpu_exception& e) {
        EXPECT_STREQ(e.what(), "Too small max workgroup size: 31!");
    }
}

TEST_F(OpenCLTest, HammingRangedVolumeFollowsEachPixelsRange) {
    SignaturePair s;
    auto l = deviceCopy(s.left);
    auto r = deviceCopy(s.right);
    const int col0 = 3, ncols = 20, nrows = s.height;
    std::vector<short> mins(static_cast<size_t>(s.width) * s.height);
    std::vector<unsigned short> nums(mins.size());
    std::mt19937 rng(5);
    for (size_t i = 0; i < mins.size(); ++i) {
        mins[i] = static_cast<short>(static_cast<int>(rng() % 30) - 10);
        nums[i] = static_cast<unsigned short>(2 * (rng() % 33));  // 0 ... 64
    }
    std::vector<int> offsets(static_cast<size_t>(ncols) * nrows);
    int total = 0;
    for (int y = 0; y < nrows; ++y) {
        for (int x = 0; x < ncols; ++x) {
            offsets[static_cast<size_t>(y) * ncols + x] = total;
            total += nums[static_cast<size_t>(y) * s.width + col0 + x];
        }
    }
    auto d_offsets = deviceCopy(offsets);
    auto d_mins = deviceCopy(mins);
    auto d_nums = deviceCopy(nums);
    gpu::shared_device_buffer_typed<unsigned short> volume(static_cast<size_t>(total));
    HammingKernel kernel;
    kernel.hamming_ranged(l,
                          r,
                          volume,
                          d_offsets,
                          d_mins,
                          d_nums,
                          col0,
                          0,
                          ncols,
                          nrows,
                          s.width,
                          s.height,
                          s.nbuffs,
                          -1,
                          -1,
                          1);
    const auto costs = hostCopy(volume, static_cast<size_t>(total));
    for (int y = 0; y < nrows; ++y) {
        for (int x = 0; x < ncols; ++x) {
            const size_t q = static_cast<size_t>(y) * s.width + col0 + x;
            for (int k = 0; k < nums[q]; ++k) {
                ASSERT_EQ(
                    costs[static_cast<size_t>(offsets[static_cast<size_t>(y) * ncols + x] + k)],
                    scalarCost(s.left,
                               s.right,
                               s.width,
                               s.height,
                               s.nbuffs,
                               col0 + x,
                               y,
                               mins[q] + k,
                               255));
            }
        }
    }
}

TEST_F(OpenCLTest, PrefixSumIsExclusiveOverTheTile) {
    DisparityRangeKernel kernel;
    {
        const std::vector<unsigned short> counts = {9, 3, 0, 2, 4, 1, 9};
        auto values = deviceCopy(counts);
        gpu::shared_device_buffer_typed<int> prefix(5);
        kernel.prefix_sum_exclusive(values, prefix, 1, 0, 5, 1, 7);
        EXPECT_EQ(hostCopy(prefix, 5), (std::vector<int>{0, 3, 3, 5, 9}));
    }
    const int width = 53, ncols = 37, nrows = 29, col0 = 9, row0 = 2;
    std::vector<unsigned short> counts(static_cast<size_t>(width) * 40);
    std::mt19937 rng(2);
    for (auto& c : counts) c = static_cast<unsigned short>(rng() % 65);
    auto values = deviceCopy(counts);
    gpu::shared_device_buffer_typed<int> prefix(static_cast<size_t>(ncols) * nrows);
    kernel.prefix_sum_exclusive(values, prefix, col0, row0, ncols, nrows, width);
    const auto result = hostCopy(prefix, prefix.size());
    int running = 0;
    for (int y = 0; y < nrows; ++y) {
        for (int x = 0; x < ncols; ++x) {
            ASSERT_EQ(result[static_cast<size_t>(y) * ncols + x], running);
            running += counts[static_cast<size_t>(row0 + y) * width + col0 + x];
        }
    }
}

TEST_F(OpenCLTest, RangeEstimationBandsAroundCoarseDisparities) {
    struct Case {
        const char* name;
        float centre;
        float others;
        short first;
        unsigned short count;
    };
    const float invalid = FLT_MAX;
    const Case cases[] = {
        {"lone value 10", 10.0f, invalid, 12, 18},
        {"constant -3.75", -3.75f, -3.75f, -15, 16},
        {"nothing valid", invalid, invalid, 32767, 0},
        {"invalid centre takes its neighbours", invalid, 4.0f, 0, 18},
    };
    DisparityRangeKernel kernel;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int sw = 9, sh = 7;
        std::vector<float> coarse(static_cast<size_t>(sw) * sh, c.others);
        coarse[3 * sw + 4] = c.centre;
        auto disp = deviceCopy(coarse);
        gpu::shared_device_buffer_typed<short> mins(static_cast<size_t>(4) * sw * sh);
        gpu::shared_device_buffer_typed<unsigned short> nums(mins.size());
        kernel.estimate_disparity_range(disp, mins, nums, sw, sh, 2 * sw - 1, 2 * sh);
        const auto m = hostCopy(mins, static_cast<size_t>(2 * sw - 1) * 2 * sh);
        const auto n = hostCopy(nums, m.size());
        for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
                const size_t i = static_cast<size_t>(6 + dy) * (2 * sw - 1) + 8 + dx;
                EXPECT_EQ(m[i], c.first);
                EXPECT_EQ(n[i], c.count);
            }
        }
    }
    // A wide spread is cut to 64 candidates around the value nearest the mean.
    std::vector<float> coarse(81, 0.0f);
    for (size_t i = 0; i < coarse.size(); ++i)
        coarse[i] = static_cast<float>(i % 2 == 0 ? -40 : 40);
    coarse[40] = 1.0f;
    auto disp = deviceCopy(coarse);
    gpu::shared_device_buffer_typed<short> mins(324);
    gpu::shared_device_buffer_typed<unsigned short> nums(324);
    kernel.estimate_disparity_range(disp, mins, nums, 9, 9, 18, 18);
    EXPECT_EQ(hostCopy(nums, 324)[8 * 18 + 8], 64);
    EXPECT_EQ(hostCopy(mins, 324)[8 * 18 + 8], 2 - 32);
}

// Semi-global path costs computed directly: each direction's pixels in path order, found by
// following predecessors, with the P2 map of the same definition.
struct ScalarSgm {
    int w, h, P1, P2;
    const std::vector<unsigned char>& image;

    unsigned p2At(int x, int y, const int* dir) const {
        int px, py;
        if ((x & dir[4]) + (y & dir[5]) != 0) {
            px = x - dir[0];
            py = y - dir[2];
        } else {
            px = x - dir[1];
            py = y - dir[3];
        }
        if (px < 0 || px >= w) px = x;
        if (py < 0 || py >= h) py = y;
        const float delta = std::fabs(static_cast<float>(image[static_cast<size_t>(y) * w + x]) -
                                      static_cast<float>(image[static_cast<size_t>(py) * w + px]));
        const unsigned g = std::max(static_cast<unsigned>(delta * 0.25f), 1u);
        return std::max(static_cast<unsigned>(P2) / g, static_cast<unsigned>(P1 + 1));
    }

    bool predecessor(int x, int y, const int* dir, int& px, int& py) const {
        const int parity = (x * dir[4] + y * dir[5]) & 1;
        px = x - (parity ? dir[0] : dir[1]);
        py = y - (parity ? dir[2] : dir[3]);
        return px >= 0 && py >= 0 && px < w && py < h;
    }
};

// Path sums over `dirs` directions of a full volume with D costs per pixel, pixel-major.
std::vector<unsigned short> scalarFullAggregation(const ScalarSgm& ref,
                                                  const std::vector<unsigned short>& costs,
                                                  int D,
                                                  int dirs) {
    const int w = ref.w, h = ref.h, P1 = ref.P1;
    std::vector<unsigned short> expected(costs.size(), 0);
    for (int r = 0; r < dirs; ++r) {
        const int* dir = sg_directions[r];
        std::vector<int> L(costs.size(), -1);
        // Resolve each pixel after its predecessor chain.
        for (int y0 = 0; y0 < h; ++y0) {
            for (int x0 = 0; x0 < w; ++x0) {
                std::vector<std::pair<int, int>> chain;
                int x = x0, y = y0;
                while (L[(static_cast<size_t>(y) * w + x) * D] < 0) {
                    chain.emplace_back(x, y);
                    int px, py;
                    if (!ref.predecessor(x, y, dir, px, py)) break;
                    x = px;
                    y = py;
                }
                for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                    const int cx = it->first, cy = it->second;
                    const size_t p = static_cast<size_t>(cy) * w + cx;
                    int px, py;
                    const bool has = ref.predecessor(cx, cy, dir, px, py);
                    const size_t q = has ? static_cast<size_t>(py) * w + px : 0;
                    int m = 1 << 30;
                    for (int d = 0; d < D && has; ++d) m = std::min(m, L[q * D + d]);
                    const int p2 = static_cast<int>(ref.p2At(cx, cy, dir));
                    for (int d = 0; d < D; ++d) {
                        int value = 0;
                        if (has) {
                            int v = L[q * D + d];
                            if (d > 0) v = std::min(v, L[q * D + d - 1] + P1);
                            if (d < D - 1) v = std::min(v, L[q * D + d + 1] + P1);
                            value = std::min(v - m, p2);
                        }
                        L[p * D + d] = costs[p * D + d] + value;
                        expected[p * D + d] =
                            static_cast<unsigned short>(expected[p * D + d] + L[p * D + d]);
                    }
                }
            }
        }
    }
    return expected;
}

TEST_F(OpenCLTest, FullAggregationMatchesDirectSemiGlobalSums) {
    const int w = 29, h = 17, P1 = 8, P2 = 96;
    const auto image = randomBytes(static_cast<size_t>(w) * h, 4);
    const ScalarSgm ref{w, h, P1, P2, image};
    const auto dimage = deviceImage(image, w, h, 1);
    std::mt19937 rng(9);
    struct Case {
        int disparities;
        int directions;
    };
    // 64 to 256 take the 32-lane kernels, 96 the one-block kernel.
    for (const Case c : {Case{64, 1},
                         Case{64, 8},
                         Case{64, 16},
                         Case{96, 8},
                         Case{128, 4},
                         Case{192, 2},
                         Case{256, 2}}) {
        SCOPED_TRACE(std::to_string(c.disparities) + " disparities, " +
                     std::to_string(c.directions) + " directions");
        const int D = c.disparities;
        std::vector<unsigned short> costs(static_cast<size_t>(w) * h * D);
        for (auto& v : costs) v = static_cast<unsigned short>(rng() % 7 == 0 ? 255 : rng() % 49);
        const auto expected = scalarFullAggregation(ref, costs, D, c.directions);
        SemiGlobalKernel kernel;
        kernel.P1 = P1;
        kernel.P2 = P2;
        kernel.num_directions = c.directions;
        auto dsi = deviceCopy(costs);
        gpu::shared_device_buffer_typed<unsigned short> sum(costs.size());
        gpu::shared_device_buffer_typed<unsigned> p2(static_cast<size_t>(w) * h * 16);
        gpu::shared_device_buffer_typed<int> paths(SemiGlobalKernel::pathIntsPerDirection(w, h) *
                                                   16);
        kernel.aggregate(dsi, sum, dimage, p2, paths, 0, 0, w, h, w, h, 1, D);
        const auto result = hostCopy(dsi, costs.size());
        for (size_t i = 0; i < result.size(); ++i) ASSERT_EQ(result[i], expected[i]) << i;
    }
}

TEST_F(OpenCLTest, SeveralBlockAggregationMatchesDirectSums) {
    // Devices whose work-groups are smaller than the disparity count take several blocks per
    // work item; here 96 disparities run as 3 blocks of 32.
    const int w = 13, h = 11, D = 96, P1 = 5, P2 = 70, dirs = 4;
    const auto image = randomBytes(static_cast<size_t>(w) * h, 12);
    const ScalarSgm ref{w, h, P1, P2, image};
    std::mt19937 rng(13);
    std::vector<unsigned short> costs(static_cast<size_t>(w) * h * D);
    for (auto& v : costs) v = static_cast<unsigned short>(rng() % 49);
    const auto expected = scalarFullAggregation(ref, costs, D, dirs);
    SemiGlobalKernel kernel;
    kernel.P1 = P1;
    kernel.P2 = P2;
    kernel.num_directions = dirs;
    auto dsi = deviceCopy(costs);
    gpu::shared_device_buffer_typed<unsigned short> sum(costs.size());
    gpu::shared_device_buffer_typed<unsigned> p2(static_cast<size_t>(w) * h * dirs);
    const auto dimage = deviceImage(image, w, h, 1);
    kernel.memzero(sum, costs.size() * 2);
    std::vector<int> records(SemiGlobalKernel::pathIntsPerDirection(w, h) * dirs, 0);
    int R = 0;
    for (int r = 0; r < dirs; ++r) {
        kernel.smooth(dimage, p2, 0, 0, w, h, w, h, 1, r);
        R += SemiGlobalKernel::build_paths(w, h, records.data() + static_cast<size_t>(R) * 5, r);
    }
    auto paths = deviceCopy(records);
    const int B = 32, nblocks = 3, disp_num = D;
    const gpu::WorkSize ws(B, 1, B, static_cast<std::uint32_t>(R));
    stereo::stereoKernel("aggregate_bn_1")
        .run(ws,
             dsi,
             sum,
             p2,
             paths,
             ocl::KernelArg::localMemory(D * 2),
             w,
             h,
             P1,
             disp_num,
             nblocks);
    EXPECT_EQ(hostCopy(sum, costs.size()), expected);
}

TEST_F(OpenCLTest, RangedAggregationMatchesDirectSemiGlobalSums) {
    const int w = 31, h = 19, P1 = 6, P2 = 80;
    const auto image = randomBytes(static_cast<size_t>(w) * h, 8);
    std::mt19937 rng(21);
    std::vector<short> mins(static_cast<size_t>(w) * h);
    std::vector<unsigned short> nums(mins.size());
    std::vector<int> offsets(mins.size());
    int total = 0;
    for (size_t i = 0; i < mins.size(); ++i) {
        mins[i] = static_cast<short>(static_cast<int>(rng() % 26) - 5);
        nums[i] = rng() % 9 == 0 ? 0 : static_cast<unsigned short>(16 + 2 * (rng() % 25));
        offsets[i] = total;
        total += nums[i];
    }
    std::vector<unsigned short> costs(static_cast<size_t>(total));
    for (auto& c : costs) c = static_cast<unsigned short>(rng() % 49);
    const ScalarSgm ref{w, h, P1, P2, image};
    for (int dirs : {1, 16}) {
        SCOPED_TRACE(dirs);
        std::vector<unsigned short> expected(costs.size(), 0);
        for (int r = 0; r < dirs; ++r) {
            const int* dir = sg_directions[r];
            std::vector<char> done(mins.size(), 0);
            // Path state after each pixel: its range, its path costs and their minimum.
            std::vector<std::vector<unsigned short>> L(mins.size());
            std::vector<unsigned> least(mins.size(), 0);
            std::vector<int> lo(mins.size(), 0), hi(mins.size(), 0);
            for (int y0 = 0; y0 < h; ++y0) {
                for (int x0 = 0; x0 < w; ++x0) {
                    std::vector<std::pair<int, int>> chain;
                    int x = x0, y = y0;
                    while (!done[static_cast<size_t>(y) * w + x]) {
                        chain.emplace_back(x, y);
                        int px, py;
                        if (!ref.predecessor(x, y, dir, px, py)) break;
                        x = px;
                        y = py;
                    }
                    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                        const size_t p = static_cast<size_t>(it->second) * w + it->first;
                        int px, py;
                        const bool has = ref.predecessor(it->first, it->second, dir, px, py);
                        const size_t q = has ? static_cast<size_t>(py) * w + px : 0;
                        const int pmin = has ? lo[q] : 0, pmax = has ? hi[q] : 0;
                        const unsigned pm = has ? least[q] : 0;
                        const int n = nums[p];
                        const unsigned short p2 =
                            static_cast<unsigned short>(ref.p2At(it->first, it->second, dir));
                        auto stencil = [&](int D) -> unsigned {
                            const unsigned v =
                                L[q][static_cast<size_t>(std::clamp(D, pmin, pmax) - pmin)];
                            return v < pm ? 0u : v - pm;
                        };
                        L[p].assign(static_cast<size_t>(n), 0);
                        unsigned m = 65535;
                        for (int k = 0; k < n; ++k) {
                            const unsigned short c = costs[static_cast<size_t>(offsets[p] + k)];
                            unsigned short value = c;
                            if (pmin != pmax) {
                                const int D = mins[p] + k;
                                const unsigned short a = static_cast<unsigned short>(stencil(D));
                                const unsigned short b =
                                    static_cast<unsigned short>(stencil(D - 1) + P1);
                                const unsigned short e =
                                    static_cast<unsigned short>(stencil(D + 1) + P1);
                                value = static_cast<unsigned short>(c + std::min({a, p2, b, e}));
                            }
                            L[p][static_cast<size_t>(k)] = value;
                            m = std::min<unsigned>(m, value);
                            unsigned short& slot = expected[static_cast<size_t>(offsets[p] + k)];
                            slot = static_cast<unsigned short>(slot + value);
                        }
                        least[p] = m;
                        lo[p] = n > 0 ? mins[p] : 0;
                        hi[p] = n > 0 ? mins[p] + n - 1 : 0;
                        done[p] = 1;
                    }
                }
            }
        }
        SemiGlobalKernel kernel;
        kernel.P1 = P1;
        kernel.P2 = P2;
        kernel.num_directions = dirs;
        auto dsi = deviceCopy(costs);
        gpu::shared_device_buffer_typed<unsigned short> sum(costs.size());
        gpu::shared_device_buffer_typed<unsigned> p2(static_cast<size_t>(w) * h * 16);
        gpu::shared_device_buffer_typed<int> paths(SemiGlobalKernel::pathIntsPerDirection(w, h) *
                                                   16);
        auto d_off = deviceCopy(offsets);
        auto d_min = deviceCopy(mins);
        auto d_num = deviceCopy(nums);
        const auto dimage = deviceImage(image, w, h, 1);
        kernel.aggregate_ranged(
            dsi, sum, dimage, p2, paths, d_off, d_min, d_num, 0, 0, w, h, w, h, 1, total, false);
        const auto result = hostCopy(dsi, costs.size());
        for (size_t i = 0; i < result.size(); ++i) ASSERT_EQ(result[i], expected[i]) << i;
    }
}

// The single-level path launches these two kernels itself; here they run as it issues them.
std::vector<float> medianOf(const std::vector<float>& map, int width, int height) {
    auto src = deviceCopy(map);
    gpu::shared_device_buffer_typed<float> dst(map.size());
    const float dinv = FLT_MAX;
    const int row0 = 0;
    const gpu::WorkSize ws(
        64, 4, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    stereo::stereoKernel("stereo_median_filter").run(ws, src, dst, dinv, width, height, row0);
    return hostCopy(dst, map.size());
}

TEST_F(OpenCLTest, MedianSkipsInvalidValuesAndFillsSmallHoles) {
    const float X = FLT_MAX;
    // 3 x 3 interiors of a 5 x 5 map; the outer ring is invalid.
    struct Case {
        const char* name;
        std::vector<float> block;
        float expected;
    };
    const Case cases[] = {
        {"nine values", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 5},
        {"centre invalid: first seven of eight", {1, 2, 3, 4, X, 6, 7, 8, 9}, 4},
        {"four values stay invalid", {1, X, 3, X, X, X, 7, X, 9}, X},
        {"five values fill the hole", {1, X, 3, X, X, 6, 7, X, 9}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> map(25, X);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 3; ++x)
                map[static_cast<size_t>(y + 1) * 5 + x + 1] =
                    c.block[static_cast<size_t>(y) * 3 + x];
        }
        EXPECT_EQ(medianOf(map, 5, 5)[12], c.expected);
    }
    // Edges: a corner has at most four values; an edge pixel with six takes the first five.
    std::vector<float> full = {9, 1, 8, 2, 7, 3, 6, 4, 5};
    const auto out = medianOf(full, 3, 3);
    EXPECT_EQ(out[0], X);
    EXPECT_EQ(out[1], 7);  // 9 1 8 2 7 (3 left out) -> 7
}

std::vector<unsigned> boxLine(const std::vector<unsigned>& line, int r) {
    auto src = deviceCopy(line);
    gpu::shared_device_buffer_typed<unsigned> dst(line.size());
    const int pitch_x = 1, pitch_y = static_cast<int>(line.size()), size_x = pitch_y, size_y = 1,
              d = 1;
    const gpu::WorkSize ws(32, 4, 1, 1);
    stereo::stereoKernel("boxFilter").run(ws, src, dst, pitch_x, pitch_y, size_x, size_y, d, r);
    return hostCopy(dst, line.size());
}

TEST_F(OpenCLTest, BoxFilterSumsWindowsWithRepeatedEnds) {
    EXPECT_EQ(boxLine({1, 2, 3, 4}, 1), (std::vector<unsigned>{4, 6, 9, 11}));
    EXPECT_EQ(boxLine({5, 7, 9}, 0), (std::vector<unsigned>{5, 7, 9}));
    std::vector<unsigned> line(40);
    std::mt19937 rng(6);
    for (auto& v : line) v = rng() % 1000;
    const auto out = boxLine(line, 3);
    for (int k = 0; k < 40; ++k) {
        unsigned expected = 0;
        for (int j = k - 3; j <= k + 3; ++j)
            expected += line[static_cast<size_t>(std::clamp(j, 0, 39))];
        EXPECT_EQ(out[static_cast<size_t>(k)], expected) << k;
    }
}

// The single-level chain of the matcher (census, costs, aggregation, transpose, selection) on
// the device against the same chain computed directly on the processor.
TEST_F(OpenCLTest, FullSearchChainAgreesWithDirectComputation) {
    const int w = 56, h = 20, D = 64, S = 5, P1 = 8, P2 = 96, dirs = 8, shift = 6;
    std::vector<unsigned char> left(static_cast<size_t>(w) * h), right(left.size());
    const auto texture = randomBytes(static_cast<size_t>(w + 16) * h, 31);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            left[static_cast<size_t>(y) * w + x] = texture[static_cast<size_t>(y) * (w + 16) + x];
            right[static_cast<size_t>(y) * w + x] =
                texture[static_cast<size_t>(y) * (w + 16) + x + shift];
        }
    }
    const int nbuffs = censusWords(S, 1);
    // Processor: signatures, costs, path sums, then the selection rules.
    const auto sig_l = scalarCensus(left, w, h, 1, S);
    const auto sig_r = scalarCensus(right, w, h, 1, S);
    std::vector<unsigned short> costs(static_cast<size_t>(w) * h * D);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int d = 0; d < D; ++d) {
                costs[(static_cast<size_t>(y) * w + x) * D + d] = static_cast<unsigned short>(
                    scalarCost(sig_l, sig_r, w, h, nbuffs, x, y, d, 255));
            }
        }
    }
    const ScalarSgm ref{w, h, P1, P2, left};
    const auto sums = scalarFullAggregation(ref, costs, D, dirs);
    std::vector<float> expected(static_cast<size_t>(w) * h, FLT_MAX);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned short* c = &sums[(static_cast<size_t>(y) * w + x) * D];
            unsigned vmin = 65535;
            int vpos = 0;
            for (int d = 0; d < D; ++d) {
                if (x - d < 0 || x - d >= w) continue;
                if (c[d] < vmin) {
                    vmin = c[d];
                    vpos = d;
                }
            }
            if (vpos == x || vpos == x - w + 1 || vpos == D - 1 || vpos == 0) continue;
            const float l = static_cast<float>(c[vpos - 1]) - static_cast<float>(c[vpos]);
            const float r = static_cast<float>(c[vpos + 1]) - static_cast<float>(c[vpos]);
            float offset = 0.0f;
            if (l + r > 0.01f) {
                if (l < r) {
                    const float t = l / r;
                    offset = (t * t + t - 2.0f) * 0.25f;
                } else {
                    const float t = r / l;
                    offset = (2.0f - t - t * t) * 0.25f;
                }
            }
            expected[static_cast<size_t>(y) * w + x] = static_cast<float>(vpos) + offset;
        }
    }
    // Device.
    const auto img_l = deviceImage(left, w, h, 1);
    const auto img_r = deviceImage(right, w, h, 1);
    gpu::shared_device_buffer_typed<unsigned> census_l(static_cast<size_t>(nbuffs) * w * h);
    gpu::shared_device_buffer_typed<unsigned> census_r(census_l.size());
    CensusKernel().census(img_l, census_l, w, h, 1, S, 0, h);
    CensusKernel().census(img_r, census_r, w, h, 1, S, 0, h);
    gpu::shared_device_buffer_typed<unsigned short> dsi(costs.size());
    const int pitch = 64;  // w raised to a multiple of 32
    gpu::shared_device_buffer_typed<unsigned short> sum(static_cast<size_t>(pitch) * D * h);
    HammingKernel hamming;
    hamming.disp_min = 0;
    hamming.disp_num = D;
    hamming.hamming(census_l, census_r, dsi, 0, 0, w, h, w, h, nbuffs, 0, h);
    SemiGlobalKernel sg;
    sg.P1 = P1;
    sg.P2 = P2;
    sg.num_directions = dirs;
    gpu::shared_device_buffer_typed<unsigned> p2(static_cast<size_t>(w) * h * dirs);
    gpu::shared_device_buffer_typed<int> paths(SemiGlobalKernel::pathIntsPerDirection(w, h) * dirs);
    sg.aggregate(dsi, sum, img_l, p2, paths, 0, 0, w, h, w, h, 1, D);
    gpu::shared_device_buffer_typed<unsigned> src_words;
    static_cast<gpu::shared_device_buffer&>(src_words) = dsi;
    gpu::shared_device_buffer_typed<unsigned> dst_words;
    static_cast<gpu::shared_device_buffer&>(dst_words) = sum;
    TransposeKernel().transpose(src_words, D * 2, dst_words, pitch * 2, w, D, h);
    gpu::shared_device_buffer_typed<float> disp(static_cast<size_t>(w) * h);
    gpu::shared_device_buffer_typed<float> conf;
    WtaKernel wta;
    wta.lr_check = 0;
    wta.fill_mem(disp, 0, 0, w, h, FLT_MAX, w);
    wta.wta(sum, pitch * 2, disp, conf, 0, 0, w, h, w, 0, D, 0, 0, 1);
    const auto result = hostCopy(disp, disp.size());
    int matched = 0;
    for (size_t i = 0; i < result.size(); ++i) {
        ASSERT_EQ(result[i] == FLT_MAX, expected[i] == FLT_MAX) << i;
        if (result[i] != FLT_MAX) {
            ASSERT_NEAR(result[i], expected[i], 1e-5f) << i;
            if (std::fabs(result[i] - shift) <= 1.0f) ++matched;
        }
    }
    // Most pixels find the true shift; the left columns have no match.
    EXPECT_GT(matched, (w - shift - 4) * h * 9 / 10);
}

TEST(SemiGlobalPaths, EveryPixelLiesOnOnePathOfEachDirection) {
    const int w = 11, h = 6;
    std::vector<int> records(SemiGlobalKernel::pathIntsPerDirection(w, h));
    for (int r = 0; r < 16; ++r) {
        SCOPED_TRACE(r);
        const int count = SemiGlobalKernel::build_paths(w, h, records.data(), r);
        std::vector<int> seen(static_cast<size_t>(w) * h, 0);
        for (int i = 0; i < count; ++i) {
            const int* rec = &records[static_cast<size_t>(i) * 5];
            if (i >= count - 16) {
                EXPECT_EQ(rec[1], 0);
                continue;
            }
            EXPECT_EQ(rec[4], w * h * r);
            int o = rec[0];
            for (int k = 0; k < rec[1]; ++k) {
                ASSERT_GE(o, 0);
                ASSERT_LT(o, w * h);
                ++seen[static_cast<size_t>(o)];
                o += (k % 2 == 0) ? rec[2] : rec[3];
            }
        }
        for (int s : seen) EXPECT_EQ(s, 1);
    }
}

TEST_F(OpenCLTest, AggregationRefusesCountsNotMultipleOf32) {
    SemiGlobalKernel kernel;
    kernel.num_directions = 4;
    gpu::shared_device_buffer_typed<unsigned short> dsi(1000), sum(1000);
    gpu::shared_device_buffer_typed<unsigned> p2(100);
    gpu::shared_device_buffer_typed<int> paths(1000);
    const auto image = deviceImage(std::vector<unsigned char>(16, 0), 4, 4, 1);
    try {
        kernel.aggregate(dsi, sum, image, p2, paths, 0, 0, 4, 4, 4, 4, 1, 48);
        FAIL();
    } catch (const ocl::ocl_exception& e) {
        EXPECT_STREQ(e.what(), "Wrong disparity number: 48! (not aligned)");
    }
}

// A full volume in row, disparity, column order and its direct selection.
TEST_F(OpenCLTest, WinnerTakesAllPicksLowestCostWithSubpixelOffset) {
    const int ncols = 40, nrows = 3, D = 32, pitch = 64, disp_min = 2, width = 40;
    std::vector<unsigned short> volume(static_cast<size_t>(nrows) * D * pitch, 1000);
    // Row 0: column 30 has its minimum at index 5 with neighbours 2 and 6 above it.
    auto at = [&](int j, int d, int i) -> unsigned short& {
        return volume[(static_cast<size_t>(j) * D + d) * pitch + i];
    };
    at(0, 5, 30) = 100;
    at(0, 4, 30) = 102;
    at(0, 6, 30) = 106;
    // Row 1: column 20 has two equal minima; the lower index wins.
    at(1, 8, 20) = 50;
    at(1, 9, 20) = 50;
    // Row 2: column 25 wins at the last index of the range and is rejected.
    at(2, D - 1, 25) = 10;
    auto dsi = deviceCopy(volume);
    gpu::shared_device_buffer_typed<float> disp(static_cast<size_t>(ncols) * nrows);
    gpu::shared_device_buffer_typed<float> conf;
    WtaKernel kernel;
    kernel.lr_check = 0;
    kernel.fill_mem(disp, 0, 0, ncols, nrows, FLT_MAX, ncols);
    kernel.wta(dsi, pitch * 2, disp, conf, 0, 0, ncols, nrows, width, disp_min, D, 0, 0, 1);
    const auto map = hostCopy(disp, disp.size());
    EXPECT_NEAR(map[30], 7.0f - 0.388889f, 1e-5f);
    EXPECT_FLOAT_EQ(map[ncols + 20], 10.5f);
    EXPECT_EQ(map[2 * ncols + 25], FLT_MAX);
    // Uniform costs elsewhere pick index 0, which means invalid.
    EXPECT_EQ(map[5], FLT_MAX);
}

TEST_F(OpenCLTest, RangedWinnerTakesAllUsesEachPixelsBand) {
    const int width = 30, nrows = 2;
    std::vector<short> mins(static_cast<size_t>(width) * nrows, 3);
    std::vector<unsigned short> nums(mins.size(), 16);
    nums[width + 4] = 0;  // no band: stays invalid
    std::vector<int> offsets(mins.size());
    for (size_t i = 0; i < offsets.size(); ++i) offsets[i] = static_cast<int>(i) * 16;
    std::vector<unsigned short> volume(mins.size() * 16, 500);
    // Pixel (20, 0): best at band index 6 (disparity 9), neighbours 4 and 4 above.
    volume[20 * 16 + 6] = 100;
    volume[20 * 16 + 5] = 104;
    volume[20 * 16 + 7] = 104;
    auto dsi = deviceCopy(volume);
    auto d_off = deviceCopy(offsets);
    auto d_min = deviceCopy(mins);
    auto d_num = deviceCopy(nums);
    gpu::shared_device_buffer_typed<float> disp(mins.size());
    gpu::shared_device_buffer_typed<float> conf;
    WtaKernel kernel;
    kernel.fill_mem(disp, 0, 0, width, nrows, FLT_MAX, width);
    kernel.wta_ranged(dsi, disp, conf, d_off, d_min, d_num, 0, 0, width, nrows, width, 0, 0, 1);
    const auto map = hostCopy(disp, disp.size());
    EXPECT_FLOAT_EQ(map[20], 9.0f);
    EXPECT_EQ(map[width + 4], FLT_MAX);
}

TEST_F(OpenCLTest, LeftRightCheckKeepsConsistentPairsOnly) {
    const int width = 16;
    std::vector<float> left(width, FLT_MAX), right(width, FLT_MAX);
    left[10] = 3.4f;   // points to columns 6 and 7
    right[7] = -3.0f;  // confirms it
    left[12] = 2.0f;   // points to 10 and 11: nothing there
    right[3] = -5.0f;  // points to 8 and 9 of the left map: nothing there
    auto l = deviceCopy(left);
    auto r = deviceCopy(right);
    LRCheckKernel().lr_check(l, r, width, 1);
    const auto lout = hostCopy(l, width);
    const auto rout = hostCopy(r, width);
    EXPECT_FLOAT_EQ(lout[10], 3.4f);
    EXPECT_EQ(lout[12], FLT_MAX);
    EXPECT_FLOAT_EQ(rout[7], -3.0f);
    EXPECT_EQ(rout[3], FLT_MAX);

    // Coarse: x = 20, d = 7.3 is confirmed by -3.6 in coarse column 5.
    std::vector<float> fine(32, FLT_MAX), coarse(16, FLT_MAX);
    fine[20] = 7.3f;
    fine[30] = 1.0f;
    coarse[5] = -3.6f;
    auto f = deviceCopy(fine);
    auto c = deviceCopy(coarse);
    LRCheckKernel().coarse_lr_check(f, c, 32, 1, 16, 1);
    const auto fout = hostCopy(f, 32);
    EXPECT_FLOAT_EQ(fout[20], 7.3f);
    EXPECT_EQ(fout[30], FLT_MAX);
}

TEST_F(OpenCLTest, DownscaleTakesRenormalisedGaussianMeans) {
    DownscaleKernel kernel;
    {
        const auto src = deviceImage(std::vector<unsigned char>(100, 255), 10, 10, 1);
        gpu::any_image dst;
        dst.allocate(5, 5, 1, kDataTypeUInt8);
        kernel.downscale(src, dst, 10, 10, 5, 5, 1);
        const auto out = hostCopy(dst.typedBuffer<unsigned char>(), 25);
        EXPECT_EQ(out[2 * 5 + 2], 254);  // 254.99998 truncated
    }
    {
        const auto src = deviceImage(std::vector<float>{1, 0, 0, 0}, 2, 2, 1);
        gpu::any_image dst;
        dst.allocate(1, 1, 1, kDataTypeFloat32);
        kernel.downscale(src, dst, 2, 2, 1, 1, 1);
        EXPECT_NEAR(hostCopy(dst.typedBuffer<float>(), 1)[0], 0.33934870f, 1e-6f);
    }
    {
        std::vector<float> pixels(81, 0.0f);
        pixels[4 * 9 + 4] = 1.0f;
        const auto src = deviceImage(pixels, 9, 9, 1);
        gpu::any_image dst;
        dst.allocate(5, 5, 1, kDataTypeFloat32);
        kernel.downscale(src, dst, 9, 9, 5, 5, 1);
        const auto out = hostCopy(dst.typedBuffer<float>(), 25);
        EXPECT_NEAR(out[10 + 1], 0.030086992f, 1e-7f);
        EXPECT_NEAR(out[10 + 2], 0.11407669f, 1e-7f);
        EXPECT_EQ(out[10 + 0], 0.0f);
    }
    const auto u16 = deviceImage(std::vector<unsigned short>(4, 1), 2, 2, 1);
    gpu::any_image u8;
    u8.allocate(1, 1, 1, kDataTypeUInt8);
    try {
        kernel.downscale(u16, u8, 2, 2, 1, 1, 1);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported data type (type mismatch)");
    }
}

TEST_F(OpenCLTest, TextureFilterDropsDisparitiesInFlatAreas) {
    // Left half constant 128, right half a checkerboard of 0 and 255.
    const int w = 16, h = 8;
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h, 128);
    for (int y = 0; y < h; ++y) {
        for (int x = w / 2; x < w; ++x)
            pixels[static_cast<size_t>(y) * w + x] = ((x + y) % 2) ? 255 : 0;
    }
    const auto image = deviceImage(pixels, w, h, 1);
    DogFilterKernel kernel;
    EXPECT_NEAR(
        kernel.dogThreshold(image.typedBuffer<unsigned char>(), 0, 0, w, h, w, 1), 1.27f, 0.1f);
    struct Case {
        const char* name;
        float threshold;
        bool flat_kept;
    };
    for (const Case& c : {Case{"off", -1.0f, true},
                          Case{"automatic", -2.0f, false},
                          Case{"below every response", -0.5f, true}}) {
        SCOPED_TRACE(c.name);
        auto disp = deviceCopy(std::vector<float>(static_cast<size_t>(w) * h, 5.0f));
        kernel.dogFilter(image, disp, w, h, 1, c.threshold);
        const auto map = hostCopy(disp, disp.size());
        EXPECT_EQ(map[3 * w + 2] == 5.0f, c.flat_kept);
        EXPECT_EQ(map[3 * w + 12], 5.0f);
    }
}

}  // namespace
}  // namespace quarvel
