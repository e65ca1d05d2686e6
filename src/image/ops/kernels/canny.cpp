#include "image/ops/kernels/canny.h"

#include "image/ops/kernels/sobel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace quarvel {

namespace {

enum : uint8_t { kCandidate = 0, kNotEdge = 1, kEdge = 2 };

enum class Direction { Horizontal, Vertical, Diagonal };

struct Gradient8u {
    using Derivative = int16_t;
    using Magnitude = int;
    static Magnitude magnitude(int16_t dx, int16_t dy) { return std::abs(dx) + std::abs(dy); }
    static Direction direction(int16_t dx, int16_t dy) {
        // tan 22.5 and tan 67.5 degrees in units of 2^15.
        const int64_t ax = std::abs(dx);
        const int64_t ay = static_cast<int64_t>(std::abs(dy)) << 15;
        if (ay < ax * 13573) return Direction::Horizontal;
        if (ay > ax * 79109) return Direction::Vertical;
        return Direction::Diagonal;
    }
    // Signs compared bit-wise: zero counts as positive.
    static int diagonalStep(int16_t dx, int16_t dy) { return ((dx ^ dy) < 0) ? -1 : 1; }
    static void sobel(
        const uint8_t* src, size_t stride, int16_t* dx, int16_t* dy, size_t w, size_t h) {
        sobelX8u(src, stride, dx, w, w, h, 1);
        sobelY8u(src, stride, dy, w, w, h, 1);
    }
};

struct Gradient32f {
    using Derivative = float;
    using Magnitude = float;
    static Magnitude magnitude(float dx, float dy) { return std::fabs(dx) + std::fabs(dy); }
    static Direction direction(float dx, float dy) {
        const float ax = std::fabs(dx);
        const float ay = std::fabs(dy);
        if (0.41421357f * ax > ay) return Direction::Horizontal;
        if (ay > 2.0f * ax + 0.41421357f * ax) return Direction::Vertical;
        return Direction::Diagonal;
    }
    static int diagonalStep(float dx, float dy) { return dx * dy > 0.0f ? 1 : -1; }
    static void sobel(const float* src, size_t stride, float* dx, float* dy, size_t w, size_t h) {
        sobelX32f(src, stride, dx, w, w, h, 1);
        sobelY32f(src, stride, dy, w, w, h, 1);
    }
};

// Pending stack of map positions with the growth rule max(3/2 capacity, capacity + 8).
class EdgeStack {
public:
    explicit EdgeStack(size_t initial) { items_.reserve(initial); }
    void ensureRoom(size_t extra) {
        if (items_.size() + extra > items_.capacity()) {
            const size_t cap = items_.capacity();
            items_.reserve(std::max({cap * 3 / 2, cap + 8, items_.size() + extra}));
        }
    }
    void push(size_t p) { items_.push_back(p); }
    bool empty() const { return items_.empty(); }
    size_t pop() {
        const size_t p = items_.back();
        items_.pop_back();
        return p;
    }

private:
    std::vector<size_t> items_;
};

template <typename G, typename In>
void cannyImpl(const In* src,
               size_t src_stride,
               uint8_t* dst,
               size_t dst_stride,
               size_t width,
               size_t height,
               typename G::Magnitude t1,
               typename G::Magnitude t2) {
    using D = typename G::Derivative;
    using M = typename G::Magnitude;
    if (width == 0 || height == 0) return;
    const M low = std::min(t1, t2);
    const M high = std::max(t1, t2);
    const size_t pixels = width * height;
    std::vector<D> dx(pixels), dy(pixels);
    G::sobel(src, src_stride, dx.data(), dy.data(), width, height);

    const size_t map_w = width + 2;
    std::vector<uint8_t> map(map_w * (height + 2), kCandidate);
    std::fill(map.begin(), map.begin() + map_w, kNotEdge);
    std::fill(map.end() - map_w, map.end(), kNotEdge);
    for (size_t y = 0; y < height + 2; ++y) {
        map[y * map_w] = kNotEdge;
        map[y * map_w + map_w - 1] = kNotEdge;
    }
    // Three magnitude rows, each padded with a zero at either end.
    std::vector<M> mag_rows(3 * (width + 2), M(0));
    M* prev = mag_rows.data() + 1;
    M* cur = prev + width + 2;
    M* next = cur + width + 2;
    EdgeStack stack(std::max<size_t>(1024, pixels / 10));

    for (size_t i = 0; i <= height; ++i) {
        if (i < height) {
            for (size_t x = 0; x < width; ++x)
                next[x] = G::magnitude(dx[i * width + x], dy[i * width + x]);
        } else {
            std::fill(next, next + width, M(0));
        }
        if (i > 0) {
            const size_t row = i - 1;
            uint8_t* map_row = map.data() + (row + 1) * map_w + 1;
            stack.ensureRoom(width);
            bool pushed_previous = false;
            for (size_t x = 0; x < width; ++x) {
                const M m = cur[x];
                if (!(m > low)) {
                    map_row[x] = kNotEdge;
                    pushed_previous = false;
                    continue;
                }
                const D gx = dx[row * width + x];
                const D gy = dy[row * width + x];
                bool maximum = false;
                switch (G::direction(gx, gy)) {
                    case Direction::Horizontal:
                        maximum = m > cur[x - 1] && m >= cur[x + 1];
                        break;
                    case Direction::Vertical:
                        maximum = m > prev[x] && m >= next[x];
                        break;
                    case Direction::Diagonal: {
                        const std::ptrdiff_t s = G::diagonalStep(gx, gy);
                        const std::ptrdiff_t xi = static_cast<std::ptrdiff_t>(x);
                        maximum = m > prev[xi - s] && m > next[xi + s];
                        break;
                    }
                }
                if (!maximum) {
                    map_row[x] = kNotEdge;
                    pushed_previous = false;
                    continue;
                }
                if (!pushed_previous && m > high && map_row[x - map_w] != kEdge) {
                    map_row[x] = kEdge;
                    stack.push(static_cast<size_t>(map_row + x - map.data()));
                    pushed_previous = true;
                } else {
                    map_row[x] = kCandidate;
                }
            }
        }
        std::swap(prev, cur);
        std::swap(cur, next);
    }

    const std::ptrdiff_t w = static_cast<std::ptrdiff_t>(map_w);
    const std::ptrdiff_t neighbours[8] = {-1, 1, -w - 1, -w, -w + 1, w - 1, w, w + 1};
    while (!stack.empty()) {
        stack.ensureRoom(8);
        const size_t p = stack.pop();
        for (std::ptrdiff_t offset : neighbours) {
            const size_t q = static_cast<size_t>(static_cast<std::ptrdiff_t>(p) + offset);
            if (map[q] == kCandidate) {
                map[q] = kEdge;
                stack.push(q);
            }
        }
    }

    for (size_t y = 0; y < height; ++y) {
        const uint8_t* map_row = map.data() + (y + 1) * map_w + 1;
        uint8_t* out = dst + y * dst_stride;
        for (size_t x = 0; x < width; ++x) out[x] = map_row[x] == kEdge ? 255 : 0;
    }
}

}  // namespace

void cannyEdges8u(const uint8_t* src,
                  size_t src_stride,
                  uint8_t* dst,
                  size_t dst_stride,
                  size_t width,
                  size_t height,
                  int threshold1,
                  int threshold2) {
    cannyImpl<Gradient8u>(src, src_stride, dst, dst_stride, width, height, threshold1, threshold2);
}

void cannyEdges32f(const float* src,
                   size_t src_stride,
                   uint8_t* dst,
                   size_t dst_stride,
                   size_t width,
                   size_t height,
                   float threshold1,
                   float threshold2) {
    cannyImpl<Gradient32f>(src, src_stride, dst, dst_stride, width, height, threshold1, threshold2);
}

}  // namespace quarvel
