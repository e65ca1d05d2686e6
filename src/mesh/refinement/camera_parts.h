#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace quarvel {

class ProgressCallback;

namespace refinement {

// One tile of a camera's downscaled photo: the window (x, y, width, height, the tile with a
// margin of up to 10 pixels on each side) and the tile's own core inside it (innerX, innerY
// relative to the window, innerWidth, innerHeight). All -1 in a record that holds no tile.
struct CameraPart {
    std::int32_t camera = -1;
    std::int32_t x = -1;
    std::int32_t y = -1;
    std::int32_t width = -1;
    std::int32_t height = -1;
    std::int32_t innerX = -1;
    std::int32_t innerY = -1;
    std::int32_t innerWidth = -1;
    std::int32_t innerHeight = -1;
};

bool operator==(const CameraPart& a, const CameraPart& b);

// The tiles of a photo of imageWidth x imageHeight pixels at 1/level of its size, cut into
// `parts` tiles (a count that is not a power of two counts as the next lower one; the first cut
// halves the width, the next the height, and so on), ordered by column, then by row. Tiles of
// 10 pixels or less in either direction are dropped. A level below 1 counts as 1.
std::vector<CameraPart> cameraParts(std::uint64_t imageWidth,
                                    std::uint64_t imageHeight,
                                    std::uint32_t key,
                                    int level,
                                    std::int64_t parts);

// Measures the per-face pixel counts (second-best view) at a level, reporting to the callback.
using FacePixelMeasure =
    std::function<std::vector<std::uint32_t>(int level, const ProgressCallback& progress)>;

// The level (photo downscale 1, 2, 4, ... 32) nearest the target `quality` at which the mean
// pixel count of the seen faces falls within 3 to 12: finer levels are measured again, coarser
// ones estimated as a quarter of the finer level's mean. -1 when quality is below 1 or even
// level 1 gives fewer than 3 pixels per triangle. Writes its quality warnings to the standard
// error stream. Throws std::runtime_error "Model is empty or not enough views intersection!"
// when no face is seen and "Model quality is too low!" when level 32 still gives more than 12.
int chooseStartLevel(int quality,
                     const FacePixelMeasure& measure,
                     const ProgressCallback& progress);

// The display name of a level ("UltraHigh" for 1 ... "UltraUltraLow" for 32, else "UNKNOWN").
const char* qualityName(int level);

}  // namespace refinement
}  // namespace quarvel
