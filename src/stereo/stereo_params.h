#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quarvel {

// What the depth-map builder asks of one rectified pair. Disparities follow the convention of
// the whole stereo library: the left column x with disparity d meets the right column x - d.
struct StereoParams {
    std::int32_t disp_min = 0;   // first disparity searched
    std::int32_t disp_num = 64;  // number of disparities searched
    std::int32_t p1 = 8;         // semi-global penalty of a disparity change of one
    std::int32_t p2 = 96;        // semi-global penalty of a larger change
    std::int32_t paths = 8;      // 4 or 8; any other value gives 16
    std::int32_t census_width = 7;
    std::int32_t census_height = 7;
    float filter_threshold = 0.0f;  // largest removed speckle, fraction of the valid pixels
    float holes_threshold = 0.0f;   // largest filled hole, fraction of the valid pixels
    float sigma_depth = 0.0f;       // range sigma of the smoothing; 0 switches it off
    float sigma_space = 0.0f;       // spatial sigma of the smoothing; 0 switches it off
    bool hierarchical = false;      // coarse to fine instead of one fixed range
    bool self_check = false;        // recompute a GPU result on the processor and compare
    bool lr_check = true;
    float texture_threshold = -1.0f;  // -1 off, -2 automatic, else the threshold
    bool debug = false;               // write the debug dumps under debug_prefix
    std::string debug_prefix;
    std::string photo_l;  // only printed into the dumped parameters
    std::string photo_r;

    // Writes the parameters with the disparity image's size as "params.txt"-style text: twelve
    // lines of an 18-character label and the value. False when the file cannot be written.
    [[nodiscard]] bool dump(std::uint64_t width,
                            std::uint64_t height,
                            const std::string& path) const;
};

// Accumulated over calls until reset. Durations in seconds; a negative clock difference adds 0.
struct StereoStatistics {
    double matching_time = 0.0;
    double border_time = 0.0;
    double filter_time = 0.0;
    double holes_time = 0.0;
    std::uint64_t evaluations = 0;    // (pixel, disparity) costs computed, tile margins included
    std::uint64_t cpu_fallbacks = 0;  // GPU attempts the processor had to take over
};

// Maps a stage's 0..100 percent onto [from, to] of the caller's progress.
struct StereoProgressAdaptor {
    std::function<void(double)> target;
    double from = 0.0;
    double to = 100.0;

    void progress(double percent) const;
    // The adaptor as a callback; it holds a copy of the adaptor.
    std::function<void(double)> callback() const;
};

// Adds the seconds since `start` to `total` unless the clock went backwards.
void addElapsed(double& total, double startSeconds);
// Monotonic wall-clock seconds with microsecond resolution.
double stereoClock();

// Bytes per sample of an image data type code (1..11), 0 for any other code.
std::size_t stereoSampleSize(int type);

}  // namespace quarvel
