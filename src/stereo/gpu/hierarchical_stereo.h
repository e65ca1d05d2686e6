#pragma once

#include "core/vector.h"
#include "gpu/any_image.h"
#include "gpu/shared_device_buffer.h"
#include "image/typed_image.h"
#include "stereo/gpu/aggr/sg16u.h"
#include "stereo/gpu/census_kernel.h"
#include "stereo/gpu/disparity_range_kernel.h"
#include "stereo/gpu/dog_filter_kernel.h"
#include "stereo/gpu/downscale_kernel.h"
#include "stereo/gpu/hamming_kernel.h"
#include "stereo/gpu/lr_check_kernel.h"
#include "stereo/gpu/transpose_kernel.h"
#include "stereo/gpu/wta_kernel.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quarvel {

// Parameters of one hierarchical computation. Disparities are left column minus right column
// at full resolution.
struct HierarchicalStereoParams {
    int disp_min = 0;
    int disp_num = 64;
    int census_window = 7;        // odd side of the census window, 1 to 31
    int match_max = 255;          // cost ceiling and cost of matches outside the image
    int P1 = 8;                   // small smoothness penalty
    int P2 = 96;                  // large smoothness penalty, lowered at image edges
    int num_directions = 8;       // aggregation directions, 0 to 16
    float dog_threshold = -1.0f;  // texture filter: -1 off, -2 automatic, else the threshold
    bool lr_check = true;

    // Throws gpu::gpu_exception naming the first bad field. Besides the ranges above, the
    // 16-bit path sums must not overflow: num_directions * (match_max + max(P2, P1 + 1))
    // stays below 65536.
    void validate() const;
};

// Dense disparity maps of a rectified image pair on the calling thread's GPU context, coarse to
// fine: the coarsest pyramid level searches 64 disparities per pixel, every finer level at most
// 64 around the result of the level below. Large pairs are cut into horizontal stripes and
// every level into vertical tiles so that the working set fits the device's memory budget.
// Device buffers persist across calls and only grow. One instance serves the one thread whose
// GPU context owns its buffers; not synchronised.
class HierarchicalStereoGpu {
public:
    HierarchicalStereoGpu();

    // Bytes; 0 means no limit beyond the device's free memory.
    void setMemoryLimit(size_t bytes) { memory_limit = bytes; }
    void setDumpPrefix(const std::string& prefix) { dump_prefix = prefix; }

    // The left disparity map only. Images: equal size and channel count (1 or 3), samples
    // uint8, uint16, uint32 or float32, contiguous rows. disp_l: float, one channel, the input
    // size, allocated by the caller; pixels without a disparity get gpu::invalid_disparity().
    void computeDisparity(const any_image& left,
                          const any_image& right,
                          typed_image<float>& disp_l,
                          const HierarchicalStereoParams& params,
                          std::function<void(double)> progress);

    // Also the right image's map (in the negated convention) when disp_r has pixel data. Every
    // check runs before anything is allocated or written; a failure in a later stripe leaves
    // the earlier stripes in the outputs.
    void computeDisparity(const any_image& left,
                          const any_image& right,
                          typed_image<float>& disp_l,
                          typed_image<float>& disp_r,
                          const HierarchicalStereoParams& params,
                          std::function<void(double)> progress);

    // Device bytes that one pair of that size needs with a single tile per stripe.
    static std::uint64_t estimateMemory(int width,
                                        int height,
                                        int census_window,
                                        int channels,
                                        bool with_right,
                                        int type_l,
                                        int type_r);

    // The base name of debug dumps of a level: prefix, stripe tag and "_", "l" and the level.
    std::string dumpName(int level) const;

    // Profile of the last call: cost-volume cells, summed stage seconds and seconds per stage.
    std::uint64_t volume = 0;
    double total_seconds = 0.0;
    std::map<std::string, double> stage_times;

    int levelCount() const { return levels; }
    int tileWidth() const { return tile_width; }
    int stripeHeight() const { return stripe_height; }

private:
    struct Tile {
        int x0 = 0;     // first extended column
        int tw = 0;     // extended width
        int core0 = 0;  // first core column
        int core1 = 0;  // end of the core columns
        int flags = 0;  // 1: a neighbour on the left, 4: a neighbour on the right
    };

    void checkInputs(const any_image& left,
                     const any_image& right,
                     const typed_image<float>& disp_l,
                     const typed_image<float>& disp_r,
                     const HierarchicalStereoParams& params) const;
    void buildLevels(int width, int rows);
    std::vector<Tile> tilesOf(int w) const;
    bool fits(int width,
              int rows,
              int tile_columns,
              int tile_rows,
              bool with_right,
              int census_window,
              int type_l,
              int type_r) const;

    void allocateBuffers(int width, int rows, int type_l, int type_r, bool with_right);
    void imagePyramid(const any_image& left_rows, const any_image& right_rows);
    void census(int level, int census_window);
    void fullDisparity(int level, bool left);
    void estimateRange(const gpu::shared_device_buffer_typed<float>& disp,
                       gpu::shared_device_buffer_typed<short>& disps_min,
                       gpu::shared_device_buffer_typed<unsigned short>& disps_num,
                       const vector2<int>& coarse,
                       const vector2<int>& fine);
    void rangedDisparity(gpu::shared_device_buffer_typed<short>& disps_min,
                         gpu::shared_device_buffer_typed<unsigned short>& disps_num,
                         int level,
                         bool left,
                         const std::function<void(double)>& progress);
    void applyDogFilter(gpu::shared_device_buffer_typed<float>& disp,
                        int width,
                        int height,
                        int level,
                        bool left,
                        float dog_threshold);
    void filterLRCheck(gpu::shared_device_buffer_typed<float>& first,
                       gpu::shared_device_buffer_typed<float>& second,
                       int width,
                       int height);
    void filterCoarseLRCheck(gpu::shared_device_buffer_typed<float>& disp,
                             gpu::shared_device_buffer_typed<float>& coarse,
                             int width,
                             int height,
                             int coarse_width,
                             int coarse_height);
    void readDisparity(const gpu::shared_device_buffer_typed<float>& disp,
                       typed_image<float>& host,
                       int width,
                       int height);
    void computeStripe(const any_image& left_rows,
                       const any_image& right_rows,
                       typed_image<float>& result_l,
                       typed_image<float>* result_r,
                       const std::function<void(double)>& progress);

    std::vector<vector2<int>> level_sizes;
    std::vector<int> level_disp_min;
    std::vector<int> level_disp_min_r;
    std::vector<int> level_disp_num;

    std::vector<gpu::any_image> pyramid_l;
    std::vector<gpu::any_image> pyramid_r;

    size_t memory_limit = 0;

    DownscaleKernel downscale_kernel;
    CensusKernel census_kernel;
    HammingKernel hamming_kernel;
    SemiGlobalKernel sg_kernel;
    TransposeKernel transpose_kernel;
    WtaKernel wta_kernel;
    DisparityRangeKernel range_kernel;
    DogFilterKernel dog_kernel;
    LRCheckKernel lr_kernel;

    gpu::shared_device_buffer_typed<int> disps_offset;
    gpu::shared_device_buffer_typed<unsigned short> dsi;
    gpu::shared_device_buffer_typed<unsigned short> sum;
    gpu::shared_device_buffer_typed<unsigned int> p2_maps;
    gpu::shared_device_buffer_typed<int> paths;
    gpu::shared_device_buffer_typed<short> disps_min_l;
    gpu::shared_device_buffer_typed<short> disps_min_r;
    gpu::shared_device_buffer_typed<unsigned short> disps_num_l;
    gpu::shared_device_buffer_typed<unsigned short> disps_num_r;
    gpu::shared_device_buffer_typed<unsigned int> census_l;
    gpu::shared_device_buffer_typed<unsigned int> census_r;
    gpu::shared_device_buffer_typed<float> disp_l;
    gpu::shared_device_buffer_typed<float> disp_r;
    gpu::shared_device_buffer_typed<float> conf;

    int levels = 0;
    int channels = 0;
    int nbuffs = 0;
    int tile_width = 0;
    int stripe_height = 0;

    HierarchicalStereoParams params;

    std::string dump_prefix;
    std::string stripe_tag;
};

}  // namespace quarvel
