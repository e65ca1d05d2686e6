#include "mesh/refinement/camera_parts.h"

#include "core/progress.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace quarvel {
namespace refinement {

namespace {

// Pixels a tile reaches into its neighbours on each side, so that a triangle on a tile border
// is seen whole in one of the tiles.
constexpr std::int64_t kMargin = 10;
// The working range of the refinement in pixels per triangle.
constexpr double kMinPixels = 3;
constexpr double kMaxPixels = 12;
constexpr int kCoarsestLevel = 32;

}  // namespace

bool operator==(const CameraPart& a, const CameraPart& b) {
    return a.camera == b.camera && a.x == b.x && a.y == b.y && a.width == b.width &&
           a.height == b.height && a.innerX == b.innerX && a.innerY == b.innerY &&
           a.innerWidth == b.innerWidth && a.innerHeight == b.innerHeight;
}

std::vector<CameraPart> cameraParts(std::uint64_t imageWidth,
                                    std::uint64_t imageHeight,
                                    std::uint32_t key,
                                    int level,
                                    std::int64_t parts) {
    std::vector<CameraPart> result;
    const auto scale = static_cast<std::uint64_t>(std::max(level, 1));
    // Tile coordinates are 32-bit: a larger photo cannot be described.
    const auto w = static_cast<std::int64_t>(std::min<std::uint64_t>(imageWidth / scale, 1u << 30));
    const auto h =
        static_cast<std::int64_t>(std::min<std::uint64_t>(imageHeight / scale, 1u << 30));
    if (w <= 0 || h <= 0) return result;
    std::int64_t columns = 1, rows = 1;
    while (parts > 1) {
        parts /= 2;
        if (rows < columns)
            rows *= 2;
        else
            columns *= 2;
    }
    const std::int64_t tw = (w + columns - 1) / columns;
    const std::int64_t th = (h + rows - 1) / rows;
    for (std::int64_t x0 = 0; x0 < w; x0 += tw) {
        for (std::int64_t y0 = 0; y0 < h; y0 += th) {
            const std::int64_t x = std::max<std::int64_t>(0, x0 - kMargin);
            const std::int64_t width = std::min(w - x, tw + kMargin + x0 - x);
            const std::int64_t y = std::max<std::int64_t>(0, y0 - kMargin);
            const std::int64_t height = std::min(h - y, th + kMargin + y0 - y);
            if (width <= kMargin || height <= kMargin) continue;
            CameraPart part;
            part.camera = static_cast<std::int32_t>(key);
            part.x = static_cast<std::int32_t>(x);
            part.y = static_cast<std::int32_t>(y);
            part.width = static_cast<std::int32_t>(width);
            part.height = static_cast<std::int32_t>(height);
            part.innerX = static_cast<std::int32_t>(x0 - x);
            part.innerY = static_cast<std::int32_t>(y0 - y);
            part.innerWidth = static_cast<std::int32_t>(std::min(w - x0, tw));
            part.innerHeight = static_cast<std::int32_t>(std::min(h - y0, th));
            result.push_back(part);
        }
    }
    return result;
}

const char* qualityName(int level) {
    switch (level) {
        case 1:
            return "UltraHigh";
        case 2:
            return "High";
        case 4:
            return "Medium";
        case 8:
            return "Low";
        case 16:
            return "UltraLow";
        case 32:
            return "UltraUltraLow";
        default:
            return "UNKNOWN";
    }
}

int chooseStartLevel(int quality,
                     const FacePixelMeasure& measure,
                     const ProgressCallback& progress) {
    if (quality < 1) {
        progress.progress(100);
        return -1;
    }
    int a = quality;
    double b = 0;
    for (;;) {
        const ProgressAdaptor measuring(progress, b, (100 + b) / 2);
        const std::vector<std::uint32_t> counts = measure(a, measuring);
        double sum = 0;
        std::uint64_t seen = 0;
        for (std::uint32_t c : counts) {
            if (c == 0) continue;
            sum += c;
            ++seen;
        }
        if (seen == 0) throw std::runtime_error("Model is empty or not enough views intersection!");
        double d = sum / static_cast<double>(seen);
        if (d < kMinPixels) {
            std::cerr << "Images quality=" << qualityName(a) << " is too low (" << d
                      << " pixels per triangle)..." << std::endl;
            if (a <= 1) return -1;
            a /= 2;
            b = (100 + b) / 2;
            continue;
        }
        while (d > kMaxPixels) {
            if (a >= kCoarsestLevel) {
                std::cerr << d << " pixels per triangle with images quality="
                          << qualityName(kCoarsestLevel) << std::endl;
                throw std::runtime_error("Model quality is too low!");
            }
            d *= 0.25;
            a *= 2;
        }
        progress.progress(100);
        return a;
    }
}

}  // namespace refinement
}  // namespace quarvel
