#include "image/bilateral_filter.h"

#include "core/exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace quarvel {

void bilateralFilter(const float* source,
                     std::size_t sourceStride,
                     float* destination,
                     std::size_t destinationStride,
                     int width,
                     int height,
                     float sigmaRange,
                     float sigmaSpace,
                     int channels,
                     int diameter) {
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3)) return;
    if (sigmaSpace <= 0.0f) sigmaSpace = 1.0f;
    if (sigmaRange <= 0.0f) sigmaRange = 1.0f;
    int radius =
        diameter > 0 ? diameter / 2 : static_cast<int>(std::floor(1.5f * sigmaSpace + 0.5f));
    radius = std::max(radius, 1);
    // The whole image would be one window; a larger radius only costs time.
    radius = std::min(radius, std::max(width, height));

    // Copy first: the destination may be the source.
    const std::size_t rowSamples = static_cast<std::size_t>(width) * channels;
    std::vector<float> copy(rowSamples * static_cast<std::size_t>(height));
    float lowest = 0.0f;
    float highest = 0.0f;
    bool any = false;
    for (int y = 0; y < height; ++y) {
        const float* row = source + static_cast<std::size_t>(y) * sourceStride;
        std::copy(
            row, row + rowSamples, copy.begin() + static_cast<std::ptrdiff_t>(y * rowSamples));
        for (std::size_t i = 0; i < rowSamples; ++i) {
            if (!std::isfinite(row[i])) continue;
            if (!any || row[i] < lowest) lowest = row[i];
            if (!any || row[i] > highest) highest = row[i];
            any = true;
        }
    }

    std::vector<int> dx;
    std::vector<int> dy;
    std::vector<float> spaceWeight;
    for (int j = -radius; j <= radius; ++j) {
        for (int i = -radius; i <= radius; ++i) {
            const double r2 = double(i) * i + double(j) * j;
            if (r2 > double(radius) * radius) continue;
            dx.push_back(i);
            dy.push_back(j);
            spaceWeight.push_back(
                static_cast<float>(std::exp(-r2 / (2.0 * sigmaSpace * sigmaSpace))));
        }
    }
    constexpr int kSteps = 4096;
    const double span = std::max(double(highest) - double(lowest), 1e-20) * channels;
    const double step = span / kSteps;
    std::vector<float> rangeWeight(kSteps + 2);
    for (int k = 0; k < kSteps + 2; ++k) {
        const double delta = k * step;
        rangeWeight[k] =
            static_cast<float>(std::exp(-delta * delta / (2.0 * sigmaRange * sigmaRange)));
    }
    const double scale = 1.0 / step;

    StoredException failure;
#pragma omp parallel for schedule(static)
    for (std::int64_t y = 0; y < height; ++y) {
        if (failure.hasException()) continue;
        try {
            float* out = destination + static_cast<std::size_t>(y) * destinationStride;
            for (int x = 0; x < width; ++x) {
                const float* centre = &copy[static_cast<std::size_t>(y) * rowSamples +
                                            static_cast<std::size_t>(x) * channels];
                double sum[3] = {0.0, 0.0, 0.0};
                double wsum = 0.0;
                for (std::size_t k = 0; k < dx.size(); ++k) {
                    const int xx = std::clamp(x + dx[k], 0, width - 1);
                    const int yy = std::clamp(static_cast<int>(y) + dy[k], 0, height - 1);
                    const float* p = &copy[static_cast<std::size_t>(yy) * rowSamples +
                                           static_cast<std::size_t>(xx) * channels];
                    double delta = 0.0;
                    for (int c = 0; c < channels; ++c) delta += std::fabs(double(p[c]) - centre[c]);
                    double w = spaceWeight[k];
                    const double t = delta * scale;
                    if (!(t < kSteps)) {
                        w *= rangeWeight[kSteps];
                    } else {
                        const int i = static_cast<int>(t);
                        const double f = t - i;
                        w *= rangeWeight[i] * (1.0 - f) + rangeWeight[i + 1] * f;
                    }
                    for (int c = 0; c < channels; ++c) sum[c] += w * p[c];
                    wsum += w;
                }
                for (int c = 0; c < channels; ++c) {
                    out[static_cast<std::size_t>(x) * channels + c] =
                        wsum > 0.0 ? static_cast<float>(sum[c] / wsum) : centre[c];
                }
            }
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();
}

}  // namespace quarvel
