#include "image/triangle_rasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace quarvel {
namespace {

RasterVertex vertex(float x, float y) {
    RasterVertex v;
    v.x = x;
    v.y = y;
    return v;
}

// Counts calls per pixel through the 8-bit colour plane of a one-channel target.
void countFragment(const RasterVertex&, const RasterContext*, RasterTarget& pixel) {
    ++pixel.colorU8[0];
}

struct Counter {
    std::vector<std::uint8_t> hits;
    RasterTarget target;
    Counter(size_t w, size_t h, int ox = 0, int oy = 0) : hits(w * h, 0) {
        target.colorU8 = hits.data();
        target.width = w;
        target.height = h;
        target.channels = 1;
        target.originX = ox;
        target.originY = oy;
    }
    void draw(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c) {
        rasterizeTriangle(a, b, c, nullptr, target, countFragment);
    }
    int at(size_t x, size_t y) const { return hits[y * target.width + x]; }
    int total() const {
        int n = 0;
        for (auto h : hits) n += h;
        return n;
    }
};

TEST(RasterizeTriangle, TiledSquareCoversEveryPixelOnce) {
    // A 6 x 6 grid of cells over [0, 24]^2 with jittered inner vertices, two triangles per cell,
    // split along alternating diagonals and given in both windings.
    const int cells = 6;
    const float size = 24.0f;
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> jitter(-1.3f, 1.3f);
    std::vector<RasterVertex> grid((cells + 1) * (cells + 1));
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i) {
            float x = size * i / cells, y = size * j / cells;
            if (i > 0 && i < cells) x += jitter(rng);
            if (j > 0 && j < cells) y += jitter(rng);
            grid[j * (cells + 1) + i] = vertex(x, y);
        }
    Counter counter(30, 30);
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            const RasterVertex& a = grid[j * (cells + 1) + i];
            const RasterVertex& b = grid[j * (cells + 1) + i + 1];
            const RasterVertex& c = grid[(j + 1) * (cells + 1) + i + 1];
            const RasterVertex& d = grid[(j + 1) * (cells + 1) + i];
            if ((i + j) % 2 == 0) {
                counter.draw(a, b, c);
                counter.draw(a, d, c);
            } else {
                counter.draw(b, a, d);
                counter.draw(b, c, d);
            }
        }
    for (size_t y = 0; y < 30; ++y)
        for (size_t x = 0; x < 30; ++x)
            ASSERT_EQ(counter.at(x, y), (x < 24 && y < 24) ? 1 : 0) << x << "," << y;
}

TEST(RasterizeTriangle, EdgeRulesAtIntegerPositions) {
    // Right triangle with a horizontal top edge on row 2 and a vertical left edge on column 1.
    Counter c(10, 10);
    c.draw(vertex(1, 2), vertex(6, 2), vertex(1, 7));
    EXPECT_EQ(c.at(1, 2), 1);  // top-left corner: top and left edges drawn
    EXPECT_EQ(c.at(5, 2), 1);
    EXPECT_EQ(c.at(6, 2), 0);  // the right end of the top edge is on the right side
    EXPECT_EQ(c.at(1, 7), 0);  // bottom vertex row is not drawn
    EXPECT_EQ(c.at(0, 3), 0);

    // Horizontal bottom edge on row 7 and a vertical right edge on column 6.
    Counter d(10, 10);
    d.draw(vertex(6, 2), vertex(6, 7), vertex(1, 7));
    EXPECT_EQ(d.at(6, 5), 0);
    EXPECT_EQ(d.at(5, 5), 1);
    EXPECT_EQ(d.at(3, 7), 0);
    EXPECT_EQ(d.at(5, 6), 1);
}

TEST(RasterizeTriangle, DegenerateAndOutsideTrianglesDrawNothing) {
    Counter c(16, 16);
    c.draw(vertex(0, 3.2f), vertex(15, 3.9f), vertex(7, 4.0f));  // one row band (3, 4]
    c.draw(vertex(0, 0), vertex(5, 5), vertex(10, 10));          // collinear
    c.draw(vertex(-20, -20), vertex(-5, -20), vertex(-12, -3));  // left of and above the window
    c.draw(vertex(2, 20), vertex(9, 20), vertex(5, 30));         // below the window
    const float nan = std::numeric_limits<float>::quiet_NaN();
    c.draw(vertex(nan, 1), vertex(5, 5), vertex(1, 9));
    c.draw(vertex(1e30f, 1), vertex(5, 5), vertex(1, -1e30f));
    EXPECT_EQ(c.total(), 0);
}

TEST(RasterizeTriangle, WindowOriginAndHugeTrianglesClip) {
    Counter c(4, 3, 10, 20);
    c.draw(vertex(-1e9f, -1e9f), vertex(1e9f, -1e9f), vertex(0, 1e9f));
    EXPECT_EQ(c.total(), 12);
    // Rows 2 to 5 of the triangle fall in the window, with 4, 3, 2 and 1 pixels from column 2 on.
    Counter d(8, 8, 2, 2);
    d.draw(vertex(0, 0), vertex(8, 0), vertex(0, 8));
    EXPECT_EQ(d.at(0, 0), 1);
    EXPECT_EQ(d.at(3, 0), 1);
    EXPECT_EQ(d.at(4, 0), 0);
    EXPECT_EQ(d.at(0, 3), 1);
    EXPECT_EQ(d.at(1, 3), 0);
    EXPECT_EQ(d.total(), 10);
}

TEST(RasterizeTriangle, AttributesFollowTheirPlane) {
    std::vector<float> value(20 * 20, -1.0f);
    RasterTarget target;
    target.value = value.data();
    target.width = target.height = 20;
    RasterVertex a = vertex(1.3f, 0.7f), b = vertex(18.2f, 4.1f), c = vertex(6.6f, 19.4f);
    for (RasterVertex* v : {&a, &b, &c}) v->value = 2.0f * v->x - 3.0f * v->y + 1.0f;
    rasterizeTriangle(a, b, c, nullptr, target, nullptr);
    int drawn = 0;
    for (size_t y = 0; y < 20; ++y)
        for (size_t x = 0; x < 20; ++x) {
            const float v = value[y * 20 + x];
            if (v == -1.0f) continue;
            ++drawn;
            EXPECT_NEAR(v, 2.0f * x - 3.0f * y + 1.0f, 1e-3) << x << "," << y;
        }
    // Area about 150 pixels.
    EXPECT_GT(drawn, 130);
    EXPECT_LT(drawn, 170);
}

TEST(WriteFragmentDefault, DepthTestGuardsEveryPlane) {
    float depth = 5.0f, value = 0.0f, color = 0.0f;
    std::uint8_t mask = 0;
    RasterTarget px;
    px.depth = &depth;
    px.value = &value;
    px.colorF32 = &color;
    px.mask = &mask;
    px.channels = 1;
    RasterVertex f;
    f.depth = 5.0f;
    f.value = 0.999f;
    f.red = 0.5f;
    writeFragmentDefault(f, nullptr, px);
    EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(mask, 0);
    EXPECT_EQ(color, 0.0f);
    f.depth = 6.0f;
    writeFragmentDefault(f, nullptr, px);
    EXPECT_EQ(depth, 6.0f);
    EXPECT_EQ(value, 0.999f);
    EXPECT_EQ(mask, 254);
    EXPECT_EQ(color, 0.5f);
}

TEST(WriteFragmentDefault, FlatColourIsLimitedAndPadded) {
    float f32[5];
    std::uint16_t u16[5];
    std::uint8_t u8[5];
    RasterTarget px;
    px.colorF32 = f32;
    px.colorU16 = u16;
    px.colorU8 = u8;
    px.channels = 5;
    RasterVertex f;
    f.red = -0.2f;
    f.green = 1.3f;
    f.blue = 0.5f;
    f.alpha = 1.0f;
    writeFragmentDefault(f, nullptr, px);
    EXPECT_EQ(f32[0], 0.0f);
    EXPECT_EQ(f32[1], 1.0f);
    EXPECT_EQ(u16[1], 65535);
    EXPECT_EQ(u8[1], 255);
    EXPECT_EQ(u16[2], 32767);
    EXPECT_EQ(u8[2], 127);
    EXPECT_EQ(u8[3], 255);
    EXPECT_EQ(f32[4], 0.0f);
    EXPECT_EQ(u16[4], 0);
    EXPECT_EQ(u8[4], 0);
}

TEST(WriteFragmentDefault, TexturedFragmentsSampleAtSOverQ) {
    const std::uint8_t texels[4] = {0, 100, 200, 40};  // 2 x 2, one channel
    RasterTexture tex;
    tex.dataU8 = texels;
    tex.width = tex.height = 2;
    tex.channels = 1;
    tex.stride = 2;
    RasterContext context;
    context.texture = &tex;
    std::uint8_t out = 0;
    RasterTarget px;
    px.colorU8 = &out;
    px.channels = 1;
    RasterVertex f;
    f.s = 1.5f;  // u = 0.75 with q = 2: centre of the second column
    f.t = 0.5f;  // v = 0.25: centre of the first row
    f.q = 2.0f;
    writeFragmentDefault(f, &context, px);
    EXPECT_EQ(out, 100);
}

TEST(RasterTexture, SamplesAtPixelCentresAndRepeatsBorders) {
    const std::uint8_t texels[] = {10, 20, 30, 40, 50, 60, 70, 80};  // 4 x 1, two channels
    RasterTexture tex;
    tex.dataU8 = texels;
    tex.width = 4;
    tex.height = 1;
    tex.channels = 2;
    tex.stride = 8;
    float a[2], b[2], c[2];
    tex.sample(0.0f, 0.5f, a, 2);
    tex.sample(0.125f, 0.5f, b, 2);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    EXPECT_FLOAT_EQ(b[0], 10.0f / 255);
    tex.sample(1.0f, 1.0f, c, 2);
    EXPECT_FLOAT_EQ(c[1], 80.0f / 255);
    std::uint8_t mid[3];
    tex.sample(0.25f, 0.5f, mid, 3);  // halfway between the first two columns
    EXPECT_EQ(mid[0], 20);
    EXPECT_EQ(mid[1], 30);
    EXPECT_EQ(mid[2], 0);  // the texture has no third channel
}

TEST(RasterTexture, FullScalesMapOntoEachOther) {
    const std::uint8_t u8 = 255;
    const std::uint16_t u16 = 65535;
    const float f = 1.0f;
    RasterTexture t8, t16, tf;
    t8.dataU8 = &u8;
    t16.dataU16 = &u16;
    tf.dataF32 = &f;
    for (RasterTexture* t : {&t8, &t16, &tf}) {
        t->width = t->height = 1;
        t->channels = 1;
        t->stride = 1;
    }
    std::uint16_t o16;
    std::uint8_t o8;
    float of;
    t8.sample(0.5f, 0.5f, &o16, 1);
    EXPECT_EQ(o16, 65535);
    t16.sample(0.5f, 0.5f, &o8, 1);
    EXPECT_EQ(o8, 255);
    tf.sample(0.5f, 0.5f, &o8, 1);
    EXPECT_EQ(o8, 255);
    t16.sample(0.5f, 0.5f, &of, 1);
    EXPECT_EQ(of, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    tf.sample(nan, 1e30f, &o16, 1);  // no crash; the border pixel
    EXPECT_EQ(o16, 65535);
}

}  // namespace
}  // namespace quarvel
