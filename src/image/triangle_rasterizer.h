#pragma once

#include <cstddef>
#include <cstdint>

namespace quarvel {

// A vertex of the software rasterizer: twelve floats, all interpolated linearly in screen space.
// x and y are pixel coordinates (a pixel is sampled at its integer position); s, t and q give the
// texture position (s / q, t / q), so s = u / w, t = v / w, q = 1 / w makes texturing
// perspective-correct.
struct RasterVertex {
    float x = 0.0f;
    float y = 0.0f;
    float depth = 0.0f;  // larger wins the default depth test
    float value = 0.0f;  // written to the value plane and, times 255, to the mask plane
    float extra = 0.0f;  // interpolated and handed on, read by no default code
    float red = 0.0f;    // flat colour in 0..1
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 0.0f;
    float s = 0.0f;
    float t = 0.0f;
    float q = 1.0f;
};

// The caller's pixel planes, each null or dense with `width` pixels per row. Pixel (c, r) lies in
// the window when originX <= c < originX + width and originY <= r < originY + height; colour
// planes hold `channels` samples per pixel. Handed to a callback it describes one pixel: every
// set plane pointer points at that pixel's first sample.
struct RasterTarget {
    float* depth = nullptr;
    float* value = nullptr;
    float* colorF32 = nullptr;
    std::uint16_t* colorU16 = nullptr;
    std::uint8_t* mask = nullptr;
    std::uint8_t* colorU8 = nullptr;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int channels = 0;
    int originX = 0;
    int originY = 0;
};

// A source image sampled bilinearly at normalised coordinates: exactly one sample pointer is set;
// channel k of pixel (x, y) lies at y * stride + x * channels + k. Nothing is clamped: float
// textures hold values in 0..1.
struct RasterTexture {
    const std::uint8_t* dataU8 = nullptr;
    const std::uint16_t* dataU16 = nullptr;
    const float* dataF32 = nullptr;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int channels = 0;
    std::int64_t stride = 0;  // in samples

    // Writes `channels` samples of the bilinear sample at (u, v) to out; u = 0 and u = 1 are the
    // left and right image edges, v likewise top and bottom, and border pixels repeat outside.
    // Channels the texture lacks are 0. 8-bit, 16-bit and float map onto each other by their full
    // scales (255, 65535, 1.0); integer results are truncated and limited to their range.
    void sample(float u, float v, float* out, int channels) const;
    void sample(float u, float v, std::uint16_t* out, int channels) const;
    void sample(float u, float v, std::uint8_t* out, int channels) const;
};

// Passed unchanged to the fragment callback; callers with callbacks of their own derive from it.
// The default callback samples `texture` when it is set and writes flat colour otherwise.
struct RasterContext {
    const RasterTexture* texture = nullptr;
};

// Called once per covered pixel inside the window with the interpolated fragment (read only), the
// context and the pixel record (rebuilt for every pixel, so changing it has no lasting effect).
using RasterFragmentCallback = void (*)(const RasterVertex& fragment,
                                        const RasterContext* context,
                                        RasterTarget& pixel);

// Depth test (a stored depth >= the fragment's writes nothing), then textured or flat colour into
// the set colour planes, the value, and 255 * value truncated into the mask byte.
void writeFragmentDefault(const RasterVertex& fragment,
                          const RasterContext* context,
                          RasterTarget& pixel);

// Scan-converts one triangle: pixel (c, r) is drawn when its integer position lies inside, sample
// points on a left or horizontal top edge included and on a right or horizontal bottom edge
// excluded, so triangles sharing an edge cover it once. A null callback selects
// writeFragmentDefault. Degenerate triangles, and triangles with coordinates that are not finite
// or beyond 1e18, draw nothing. Keeps no state; calls on disjoint targets may run at once.
void rasterizeTriangle(const RasterVertex& a,
                       const RasterVertex& b,
                       const RasterVertex& c,
                       const RasterContext* context,
                       const RasterTarget& target,
                       RasterFragmentCallback callback);

}  // namespace quarvel
