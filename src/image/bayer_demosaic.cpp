#include "image/bayer_demosaic.h"

#include "core/exceptions.h"
#include "core/parallel.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace quarvel {

namespace {

int clampSample(int v) {
    return v < 0 ? 0 : (v > 65535 ? 65535 : v);
}

class CfaLayout {
public:
    explicit CfaLayout(BayerCfaCode code) {
        for (int i = 0; i < 4; ++i) codes_[i] = static_cast<int>((code >> (8 * (3 - i))) & 0xFF);
    }
    int at(int t, int x) const { return codes_[((t & 1) << 1) | (x & 1)]; }

private:
    int codes_[4];
};

// One thread's rings: 7 candidate rows and 3 homogeneity rows per direction. Image row t lives
// in candidate row (t + 3) mod 7 and homogeneity row (t + 1) mod 3.
struct DemosaicRowBuffers {
    DemosaicRowBuffers(int width)
        : width(width),
          horizontal(7 * static_cast<size_t>(width) * 3, 0),
          vertical(7 * static_cast<size_t>(width) * 3, 0),
          homogeneity_h(3 * static_cast<size_t>(width), 0),
          homogeneity_v(3 * static_cast<size_t>(width), 0) {}

    uint16_t* h(int t) { return horizontal.data() + ringRow(t + 3, 7) * 3; }
    uint16_t* v(int t) { return vertical.data() + ringRow(t + 3, 7) * 3; }
    uint16_t* hh(int t) { return homogeneity_h.data() + ringRow(t + 1, 3); }
    uint16_t* hv(int t) { return homogeneity_v.data() + ringRow(t + 1, 3); }

    size_t ringRow(int t, int n) const {
        const int k = ((t % n) + n) % n;
        return static_cast<size_t>(k) * static_cast<size_t>(width);
    }

    int width;
    std::vector<uint16_t> horizontal;
    std::vector<uint16_t> vertical;
    std::vector<uint16_t> homogeneity_h;
    std::vector<uint16_t> homogeneity_v;
};

class Demosaicer {
public:
    Demosaicer(const uint16_t* mosaic, size_t stride, int width, int height, BayerCfaCode code)
        : mosaic_(mosaic), stride_(stride), width_(width), height_(height), cfa_(code) {}

    bool inside(int t) const { return t >= 0 && t < height_; }
    int m(int t, int x) const {
        return mosaic_[static_cast<size_t>(t) * stride_ + static_cast<size_t>(x)];
    }

    // Steps 1 and 2: load the samples and interpolate green in both directions.
    void loadAndGreen(DemosaicRowBuffers& b, int t) const {
        uint16_t* h = b.h(t);
        uint16_t* v = b.v(t);
        const size_t n = static_cast<size_t>(width_) * 3;
        std::fill(h, h + n, 0);
        std::fill(v, v + n, 0);
        if (!inside(t)) return;
        static const int kWeights[5] = {-1, 2, 2, 2, -1};
        for (int x = 0; x < width_; ++x) {
            const int code = cfa_.at(t, x);
            const int own = m(t, x);
            h[3 * x + code] = static_cast<uint16_t>(own);
            v[3 * x + code] = static_cast<uint16_t>(own);
            if (code == 1) continue;
            int sum_h = 0, weight_h = 0, sum_v = 0, weight_v = 0;
            for (int k = -2; k <= 2; ++k) {
                const int w = kWeights[k + 2];
                if (x + k >= 0 && x + k < width_) {
                    sum_h += w * m(t, x + k);
                    weight_h += w;
                }
                if (inside(t + k)) {
                    sum_v += w * m(t + k, x);
                    weight_v += w;
                }
            }
            // The centre always counts with weight 2 and an outer tap only comes with its inner
            // neighbour, so the divisors are at least 2.
            h[3 * x + 1] = static_cast<uint16_t>(clampSample(sum_h / weight_h));
            v[3 * x + 1] = static_cast<uint16_t>(clampSample(sum_v / weight_v));
        }
    }

    // Step 3: red and blue from colour differences against green, in each candidate.
    void redBlue(DemosaicRowBuffers& b, int t) const {
        if (!inside(t)) return;
        for (int pass = 0; pass < 2; ++pass) {
            uint16_t* row = pass == 0 ? b.h(t) : b.v(t);
            const uint16_t* up = pass == 0 ? b.h(t - 1) : b.v(t - 1);
            const uint16_t* down = pass == 0 ? b.h(t + 1) : b.v(t + 1);
            for (int x = 0; x < width_; ++x) {
                const int code = cfa_.at(t, x);
                for (int ch = 0; ch <= 2; ch += 2) {
                    if (ch == code) continue;
                    int sum = 0;
                    int count = 0;
                    auto add = [&](const uint16_t* r, int t2, int x2) {
                        if (!inside(t2) || x2 < 0 || x2 >= width_) return;
                        sum += r[3 * x2 + ch] - r[3 * x2 + 1];
                        ++count;
                    };
                    if (code == 2 - ch) {
                        add(up, t - 1, x - 1);
                        add(up, t - 1, x + 1);
                        add(down, t + 1, x - 1);
                        add(down, t + 1, x + 1);
                    } else if (cfa_.at(t, x + 1) == ch) {
                        add(row, t, x - 1);
                        add(row, t, x + 1);
                    } else {
                        add(up, t - 1, x);
                        add(down, t + 1, x);
                    }
                    const int own_green = row[3 * x + 1];
                    // A one-pixel-wide or -high image can leave a site without neighbours.
                    const int value = count > 0 ? own_green + sum / count : own_green;
                    row[3 * x + ch] = static_cast<uint16_t>(clampSample(value));
                }
            }
        }
    }

    // Step 4: how many of the four neighbours of each candidate pixel lie within the smaller
    // of the two directional spreads. Distances are sums of three squares: 64-bit.
    void homogeneity(DemosaicRowBuffers& b, int t) const {
        uint16_t* hh = b.hh(t);
        uint16_t* hv = b.hv(t);
        std::fill(hh, hh + width_, 0);
        std::fill(hv, hv + width_, 0);
        if (!inside(t)) return;
        const uint16_t* h = b.h(t);
        const uint16_t* v = b.v(t);
        const uint16_t* hu = b.h(t - 1);
        const uint16_t* hd = b.h(t + 1);
        const uint16_t* vu = b.v(t - 1);
        const uint16_t* vd = b.v(t + 1);
        auto d = [](const uint16_t* p, const uint16_t* q) {
            int64_t s = 0;
            for (int c = 0; c < 3; ++c) {
                const int64_t e = static_cast<int64_t>(p[c]) - static_cast<int64_t>(q[c]);
                s += e * e;
            }
            return s;
        };
        for (int x = 1; x < width_ - 1; ++x) {
            const uint16_t* hp = h + 3 * x;
            const uint16_t* vp = v + 3 * x;
            const int64_t hl = d(hp, hp - 3), hr = d(hp, hp + 3);
            const int64_t hup = d(hp, hu + 3 * x), hdn = d(hp, hd + 3 * x);
            const int64_t vl = d(vp, vp - 3), vr = d(vp, vp + 3);
            const int64_t vup = d(vp, vu + 3 * x), vdn = d(vp, vd + 3 * x);
            const int64_t eps = std::min(std::max(hl, hr), std::max(vup, vdn));
            hh[x] = static_cast<uint16_t>((hl <= eps) + (hr <= eps) + (hup <= eps) + (hdn <= eps));
            hv[x] = static_cast<uint16_t>((vl <= eps) + (vr <= eps) + (vup <= eps) + (vdn <= eps));
        }
    }

    // Step 5: the candidate with the larger summed homogeneity over 3 x 3; ties go horizontal.
    void select(DemosaicRowBuffers& b, int y, uint16_t* out) const {
        const uint16_t* h = b.h(y);
        const uint16_t* v = b.v(y);
        for (int x = 0; x < width_; ++x) {
            int sh = 0;
            int sv = 0;
            for (int t = y - 1; t <= y + 1; ++t) {
                if (!inside(t)) continue;
                const uint16_t* rh = b.hh(t);
                const uint16_t* rv = b.hv(t);
                for (int k = std::max(0, x - 1); k <= std::min(width_ - 1, x + 1); ++k) {
                    sh += rh[k];
                    sv += rv[k];
                }
            }
            const uint16_t* chosen = sh < sv ? v + 3 * x : h + 3 * x;
            out[3 * x] = chosen[0];
            out[3 * x + 1] = chosen[1];
            out[3 * x + 2] = chosen[2];
        }
    }

    // Rows first..last - 1, streamed through one thread's rings.
    void rows(
        DemosaicRowBuffers& b, int first, int last, uint16_t* output, size_t out_stride) const {
        for (int t = first - 3; t <= first + 2; ++t) loadAndGreen(b, t);
        for (int t = first - 2; t <= first + 1; ++t) redBlue(b, t);
        for (int t = first - 1; t <= first; ++t) homogeneity(b, t);
        for (int y = first; y < last; ++y) {
            loadAndGreen(b, y + 3);
            redBlue(b, y + 2);
            homogeneity(b, y + 1);
            select(b, y, output + static_cast<size_t>(y) * out_stride);
        }
    }

private:
    const uint16_t* mosaic_;
    size_t stride_;
    int width_;
    int height_;
    CfaLayout cfa_;
};

}  // namespace

bool isValidBayerCfaCode(BayerCfaCode code) {
    const CfaLayout cfa(code);
    const int a = cfa.at(0, 0), b = cfa.at(0, 1), c = cfa.at(1, 0), d = cfa.at(1, 1);
    const bool green_main = a == 1 && d == 1 && ((b == 0 && c == 2) || (b == 2 && c == 0));
    const bool green_anti = b == 1 && c == 1 && ((a == 0 && d == 2) || (a == 2 && d == 0));
    return green_main || green_anti;
}

bool demosaicBayer(const uint16_t* mosaic,
                   size_t mosaic_stride,
                   uint16_t* output,
                   size_t output_stride,
                   int width,
                   int height,
                   BayerCfaCode code,
                   bool parallel) {
    if (!isValidBayerCfaCode(code)) throw std::runtime_error("Invalid Bayer pattern code");
    if (width <= 0 || height <= 0) return true;
    const Demosaicer demosaicer(mosaic, mosaic_stride, width, height, code);
    StoredException failure;
#pragma omp parallel if (parallel)
    {
        try {
            const int threads = teamSize();
            const int index = threadIndex();
            const int block = height / threads + (height % threads != 0 ? 1 : 0);
            const int first = index * block;
            const int last = std::min(first + block, height);
            if (first < last) {
                DemosaicRowBuffers buffers(width);
                demosaicer.rows(buffers, first, last, output, output_stride);
            }
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();
    return true;
}

namespace {

// Where the two colours sit: for each pattern index the site kinds of (even row: even, odd
// column) and (odd row: even, odd column). 0 is C0, 2 is C2, 1 is green.
const int kPatterns[8][4] = {
    {0, 1, 1, 2},  // 0 and anything else: C0 G / G C2
    {1, 0, 2, 1},  // 1, 5
    {2, 1, 1, 0},  // 2, 6
    {1, 2, 0, 1},  // 3, 7
    {0, 1, 1, 2},  // 4
    {1, 0, 2, 1},
    {2, 1, 1, 0},
    {1, 2, 0, 1},
};

template <class T>
bool simpleRow(const T* mosaic, size_t stride, int width, int height, int pattern, T* out, int y) {
    const int* cell = kPatterns[pattern >= 1 && pattern <= 7 ? pattern : 0];
    auto site = [&](int t, int x) { return cell[((t & 1) << 1) | (x & 1)]; };
    auto at = [&](int t, int x) {
        return static_cast<int>(mosaic[static_cast<size_t>(t) * stride + static_cast<size_t>(x)]);
    };
    auto inside = [&](int t, int x) { return t >= 0 && t < height && x >= 0 && x < width; };
    auto pair = [&](int t1, int x1, int t2, int x2) {
        const bool a = inside(t1, x1), b = inside(t2, x2);
        if (a && b) return (at(t1, x1) + at(t2, x2)) >> 1;
        if (a) return at(t1, x1);
        if (b) return at(t2, x2);
        return 0;
    };
    // Mean of the present neighbours; of four, one outlier above or below the rest is dropped.
    auto four = [&](const int(&dt)[4], const int(&dx)[4], int t, int x) {
        int values[4];
        int k = 0;
        int sum = 0;
        for (int i = 0; i < 4; ++i) {
            if (inside(t + dt[i], x + dx[i])) {
                values[k] = at(t + dt[i], x + dx[i]);
                sum += values[k++];
            }
        }
        if (k == 0) return 0;
        if (k < 4) return sum / k;
        const int mean = sum >> 2;
        int above = 0;
        int above_sum = 0;
        for (int v : values) {
            if (v > mean) {
                ++above;
                above_sum += v;
            }
        }
        if (above == 1) return (sum - above_sum) / 3;
        if (above == 3) return above_sum / 3;
        return mean;
    };
    static const int kCrossT[4] = {0, -1, 0, 1}, kCrossX[4] = {-1, 0, 1, 0};
    static const int kDiagT[4] = {-1, -1, 1, 1}, kDiagX[4] = {-1, 1, -1, 1};
    for (int x = 0; x < width; ++x) {
        const int kind = site(y, x);
        int c0, c1, c2;
        if (kind == 0) {
            c0 = at(y, x);
            c1 = four(kCrossT, kCrossX, y, x);
            c2 = four(kDiagT, kDiagX, y, x);
        } else if (kind == 2) {
            c0 = four(kDiagT, kDiagX, y, x);
            c1 = four(kCrossT, kCrossX, y, x);
            c2 = at(y, x);
        } else if (site(y, x + 1) == 0) {  // a green of a C0 row
            c0 = pair(y, x - 1, y, x + 1);
            c1 = at(y, x);
            c2 = pair(y - 1, x, y + 1, x);
        } else {  // a green of a C2 row
            c0 = pair(y - 1, x, y + 1, x);
            c1 = at(y, x);
            c2 = pair(y, x - 1, y, x + 1);
        }
        out[3 * x] = static_cast<T>(c0);
        out[3 * x + 1] = static_cast<T>(c1);
        out[3 * x + 2] = static_cast<T>(c2);
    }
    return true;
}

}  // namespace

bool demosaicBayerRowSimple(const uint8_t* mosaic,
                            size_t mosaic_stride,
                            int width,
                            int height,
                            int pattern,
                            uint8_t* output_row,
                            int y) {
    return simpleRow(mosaic, mosaic_stride, width, height, pattern, output_row, y);
}

bool demosaicBayerRowSimple(const uint16_t* mosaic,
                            size_t mosaic_stride,
                            int width,
                            int height,
                            int pattern,
                            uint16_t* output_row,
                            int y) {
    return simpleRow(mosaic, mosaic_stride, width, height, pattern, output_row, y);
}

}  // namespace quarvel
