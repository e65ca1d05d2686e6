// Keypoint detection on the device: blob location, orientation, binary descriptors and colour
// sampling. They compute what the processor stages compute, one work item per block or point.

typedef struct {
    int width;
    int height;
    long offset;
} OctavePtr;

typedef struct {
    float x;
    float y;
    float scale;
    float angle;
    float response;
    int octave;
    int level;
    int group;
} KeyPoint;

// Scale-normalised Laplacian at level l of an octave.
static float response(__global const float* data, OctavePtr o, __global const float* sigmas,
                      int l, int x, int y) {
    __global const float* p =
        data + o.offset + (long)l * o.width * o.height + (long)y * o.width + x;
    const float s = sigmas[l];
    return s * s * (4.0f * p[0] - p[-1] - p[1] - p[-o.width] - p[o.width]);
}

static bool beatsNeighbours(__global const float* data, OctavePtr o,
                            __global const float* sigmas, float value, int bits, int a, int b,
                            int Y, float sign) {
    const int u = b + (bits & 1);
    const int v = Y + ((bits >> 1) & 1);
    const int D = a + ((bits >> 2) & 1);
    const int outside = (bits & 4) ? a + 2 : a - 1;
    const int other = (bits & 4) ? a : a + 1;
    const int far_row = (bits & 2) ? v + 1 : v - 1;
    const int far_col = (bits & 1) ? u + 1 : u - 1;
    const float sv = sign * value;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (!(sv > sign * response(data, o, sigmas, outside, u + dx, v + dy))) return false;
        }
    }
    for (int k = 0; k < 2; ++k) {
        const int lvl = k == 0 ? D : other;
        for (int d = -1; d <= 1; ++d) {
            if (!(sv > sign * response(data, o, sigmas, lvl, u + d, far_row))) return false;
            if (!(sv > sign * response(data, o, sigmas, lvl, far_col, v + d))) return false;
        }
    }
    return true;
}

static void refine(__global const float* data, OctavePtr o, __global const float* sigmas,
                   int u, int v, int l, int octave, int S, float threshold, int edge_ratio,
                   float sigma0, float border_factor, __global uint* counter,
                   __global KeyPoint* points, uint capacity) {
#define L(lv, xx, yy) response(data, o, sigmas, (lv), (xx), (yy))
    const float c = L(l, u, v);
    const float xp = L(l, u + 1, v), xm = L(l, u - 1, v);
    const float yp = L(l, u, v + 1), ym = L(l, u, v - 1);
    const float sp = L(l + 1, u, v), sm = L(l - 1, u, v);
    const float gx = (xp - xm) * 0.5f;
    const float gy = (yp - ym) * 0.5f;
    const float gs = (sp - sm) * 0.5f;
    const float hxx = xp + xm - 2.0f * c;
    const float hyy = yp + ym - 2.0f * c;
    const float hss = sp + sm - 2.0f * c;
    const float hxy = (L(l, u + 1, v + 1) - L(l, u - 1, v + 1) - L(l, u + 1, v - 1) +
                       L(l, u - 1, v - 1)) * 0.25f;
    const float hxs = (L(l + 1, u + 1, v) - L(l + 1, u - 1, v) - L(l - 1, u + 1, v) +
                       L(l - 1, u - 1, v)) * 0.25f;
    const float hys = (L(l + 1, u, v + 1) - L(l + 1, u, v - 1) - L(l - 1, u, v + 1) +
                       L(l - 1, u, v - 1)) * 0.25f;
#undef L
    const float c00 = hyy * hss - hys * hys;
    const float c01 = hxs * hys - hxy * hss;
    const float c02 = hxy * hys - hxs * hyy;
    const float c11 = hxx * hss - hxs * hxs;
    const float c12 = hxs * hxy - hxx * hys;
    const float c22 = hxx * hyy - hxy * hxy;
    const float det = hxx * c00 + hxy * c01 + hxs * c02;
    if (det == 0.0f) return;
    const float inv = 1.0f / det;
    const float ox = -(c00 * gx + c01 * gy + c02 * gs) * inv;
    if (fabs(ox) > 1.0f) return;
    const float oy = -(c01 * gx + c11 * gy + c12 * gs) * inv;
    if (fabs(oy) > 1.0f) return;
    const float os = -(c02 * gx + c12 * gy + c22 * gs) * inv;
    if (fabs(os) > 1.0f) return;
    const float value = c + 0.5f * (gx * ox + gy * oy + gs * os);
    if (threshold / (float)S > fabs(value)) return;
    const float det2 = hxx * hyy - hxy * hxy;
    if (det2 <= 0.0f) return;
    const float tr = hxx + hyy;
    const float limit = (edge_ratio + 1.0f) * (edge_ratio + 1.0f) / (float)edge_ratio;
    if (tr * tr / det2 >= limit) return;
    KeyPoint k;
    k.x = (float)u + ox + 0.5f;
    k.y = (float)v + oy + 0.5f;
    k.scale = sigma0 * pow(2.0f, ((float)l + os) / (float)S);
    k.angle = -1.0f;
    k.response = fabs(value) * (float)S;
    k.octave = octave;
    k.level = l;
    k.group = value > 0.0f ? 1 : 0;
    const float m = k.scale * border_factor;
    if (m > k.x || m > k.y || k.x > (float)o.width - m || k.y > (float)o.height - m) return;
    const uint at = atomic_inc(counter);
    if (at < capacity) points[at] = k;
}

// One work item per 2 x 2 x 2 block of (column, row, level) of one octave.
__kernel void locatePoints(__global const float* data, __global const OctavePtr* octaves,
                           __global const float* sigmas, int octave, int S, float threshold,
                           int edge_ratio, float sigma0, float border_factor,
                           __global uint* counter, __global KeyPoint* points, uint capacity,
                           int row_pairs, int blocks_per_row, int jobs) {
    const int id = get_global_id(0);
    if (id >= jobs * blocks_per_row) return;
    const OctavePtr o = octaves[octave];
    const int j = id / blocks_per_row;
    const int b = 2 + 2 * (id % blocks_per_row);
    const int a = 2 * (j / row_pairs) + 1;
    const int Y = 2 * (j % row_pairs) + 2;
    const float t = threshold * 0.5f / (float)S;
    float values[8];
    for (int k = 0; k < 8; ++k) {
        values[k] = response(data, o, sigmas, a + ((k >> 2) & 1), b + (k & 1), Y + ((k >> 1) & 1));
    }
    int imax = 0;
    int imin = 0;
    for (int k = 1; k < 8; ++k) {
        if (values[k] > values[imax]) imax = k;
        if (values[k] < values[imin]) imin = k;
    }
    for (int pass = 0; pass < 2; ++pass) {
        const int k = pass == 0 ? imax : imin;
        const float sign = pass == 0 ? 1.0f : -1.0f;
        if (!(sign * values[k] >= t)) continue;
        const int u = b + (k & 1);
        const int v = Y + ((k >> 1) & 1);
        const int D = a + ((k >> 2) & 1);
        if (D > S || u >= o.width - 2 || v >= o.height - 2) continue;
        if (beatsNeighbours(data, o, sigmas, values[k], k, a, b, Y, sign)) {
            refine(data, o, sigmas, u, v, D, octave, S, threshold, edge_ratio, sigma0,
                   border_factor, counter, points, capacity);
        }
    }
}

// One work item per point: the dominant gradient orientations on the point's level; each
// becomes an oriented copy in the output list.
__kernel void getOrientationHist(__global const float* data, __global const OctavePtr* octaves,
                                 int octave_count, int level_count,
                                 __global const KeyPoint* in, uint count,
                                 __global uint* counter, __global KeyPoint* out, uint capacity) {
    const uint id = get_global_id(0);
    if (id >= count) return;
    const KeyPoint p = in[id];
    if (p.octave < 0 || p.octave >= octave_count || p.level < 0 || p.level >= level_count) return;
    const OctavePtr o = octaves[p.octave];
    __global const float* image =
        data + o.offset + (long)p.level * o.width * o.height;
    const float sigma = 1.5f * p.scale;
    int r = (int)(3.0f * sigma + 0.5f);
    if (r > 20) r = 20;
    if (!(p.x >= 0.0f && p.y >= 0.0f)) return;
    const int x0 = (int)p.x;
    const int y0 = (int)p.y;
    if (r >= x0 || r >= y0 || x0 + r + 1 >= o.width || y0 + r + 1 >= o.height) return;
    float weights[41];
    const float denom = 2.0f * sigma * sigma;
    for (int i = -r; i <= r; ++i) weights[i + r] = exp(-(float)(i * i) / denom);
    float hist[36];
    for (int i = 0; i < 36; ++i) hist[i] = 0.0f;
    for (int dy = -r; dy <= r; ++dy) {
        __global const float* row = image + (long)(y0 + dy) * o.width;
        for (int dx = -r; dx <= r; ++dx) {
            if (dx * dx + dy * dy > r * r) continue;
            const int col = x0 + dx;
            const float gx = row[col + 1] - row[col - 1];
            const float gy = row[col - o.width] - row[col + o.width];
            const float magnitude = sqrt(gx * gx + gy * gy);
            int bin = (int)((atan2(gy, gx) + M_PI_F) * 5.729578f + 0.5f);
            if (bin >= 36) bin = 0;
            hist[bin] += weights[dx + r] * weights[dy + r] * magnitude;
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        float before[36];
        for (int i = 0; i < 36; ++i) before[i] = hist[i];
        for (int i = 0; i < 36; ++i) {
            hist[i] = 0.25f * before[(i + 35) % 36] + 0.5f * before[i] +
                      0.25f * before[(i + 1) % 36];
        }
    }
    float m = 0.0f;
    for (int i = 0; i < 36; ++i) m = fmax(m, hist[i]);
    int found = 0;
    for (int i = 0; i < 36 && found < 10; ++i) {
        const float h = hist[i];
        const float a = hist[(i + 35) % 36];
        const float b = hist[(i + 1) % 36];
        if (!(h > a && h > b && h >= 0.8f * m)) continue;
        float q = (float)i + 0.5f * (a - b) / (a + b - 2.0f * h);
        if (q < 0.0f) q += 36.0f;
        if (q >= 36.0f) q -= 36.0f;
        KeyPoint k = p;
        k.angle = q * 0.17453292f - M_PI_F;
        const uint at = atomic_inc(counter);
        if (at < capacity) out[at] = k;
        ++found;
    }
}

static float sampleAt(__global const float* image, int width, int height, int col, int row) {
    col = clamp(col, 0, width - 1);
    row = clamp(row, 0, height - 1);
    return image[(long)row * width + col];
}

// One work item per point: the 29 cells of the 2 x 2, 3 x 3 and 4 x 4 grids, three sums each.
__kernel void extractValues(__global const float* data, __global const OctavePtr* octaves,
                            int octave_count, int level_count, __global const KeyPoint* points,
                            uint count, __global float* values) {
    const uint id = get_global_id(0);
    if (id >= count) return;
    const KeyPoint p = points[id];
    __global float* out = values + (long)id * 87;
    if (p.octave < 0 || p.octave >= octave_count || p.level < 0 || p.level >= level_count) {
        for (int i = 0; i < 87; ++i) out[i] = 0.0f;
        return;
    }
    const OctavePtr o = octaves[p.octave];
    __global const float* image = data + o.offset + (long)p.level * o.width * o.height;
    const float phi = -p.angle;
    const float cs = cos(phi);
    const float sn = sin(phi);
    const int r = (int)(p.scale + 0.5f);
    const int P = 10;
    int cell = 0;
    for (int grid = 2; grid <= 4; ++grid) {
        const int d = (2 * P + grid - 1) / grid;
        for (int a = 0; a < grid; ++a) {
            for (int b = 0; b < grid; ++b) {
                float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
                for (int v = -P + a * d; v < -P + (a + 1) * d; ++v) {
                    for (int u = -P + b * d; u < -P + (b + 1) * d; ++u) {
                        int col = (int)(((float)u * cs - (float)v * sn) * p.scale + p.x);
                        int row = (int)(((float)u * sn + (float)v * cs) * p.scale + p.y);
                        if (col < r) col = r;
                        if (col > o.width - r - 1) col = o.width - r - 1;
                        if (row < r) row = r;
                        if (row > o.height - r - 1) row = o.height - r - 1;
                        const float I = sampleAt(image, o.width, o.height, col, row);
                        const float dx = sampleAt(image, o.width, o.height, col + r, row) -
                                         sampleAt(image, o.width, o.height, col - r, row);
                        const float dy = sampleAt(image, o.width, o.height, col, row + r) -
                                         sampleAt(image, o.width, o.height, col, row - r);
                        s0 += I;
                        s1 += dx * cs + dy * sn;
                        s2 += dy * cs - dx * sn;
                    }
                }
                out[cell * 3] = s0;
                out[cell * 3 + 1] = s1;
                out[cell * 3 + 2] = s2;
                ++cell;
            }
        }
    }
}

// One work item per point: one bit per ordered pair of cells of each grid and value channel.
__kernel void compareValues(__global const float* values, uint count, __global uchar* rows) {
    const uint id = get_global_id(0);
    if (id >= count) return;
    __global const float* v = values + (long)id * 87;
    __global uchar* row = rows + (long)id * 61;
    uchar bytes[61];
    for (int i = 0; i < 61; ++i) bytes[i] = 0;
    int counter = 0;
    int first = 0;
    for (int grid = 2; grid <= 4; ++grid) {
        const int n = grid * grid;
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < n - 1; ++i) {
                for (int j = i + 1; j < n; ++j) {
                    if (v[(first + i) * 3 + k] > v[(first + j) * 3 + k]) {
                        bytes[counter >> 3] |= (uchar)(1u << (counter & 7));
                    }
                    ++counter;
                }
            }
        }
        first += n;
    }
    for (int i = 0; i < 61; ++i) row[i] = bytes[i];
}

// Colours: one bilinear sample per point of the image reduced by `factor`.
#define SAMPLE_COLORS(NAME, T)                                                                  \
    __kernel void sampleColors_##NAME(__global const float* coords, uint count,                \
                                      __global T* colors, __global const T* image, int stride,   \
                                      int width, int height, int channels, int factor) {         \
        const uint id = get_global_id(0);                                                      \
        if (id >= count) return;                                                               \
        const float xs = coords[2 * id] / (float)factor;                                         \
        const float ys = coords[2 * id + 1] / (float)factor;                                     \
        int x0 = (int)xs;                                                                      \
        int y0 = (int)ys;                                                                      \
        if (width < 2 || height < 2) {                                                         \
            for (int c = 0; c < channels; ++c) colors[id * channels + c] = (T)0;                 \
            return;                                                                            \
        }                                                                                      \
        x0 = clamp(x0, 0, width - 2);                                                          \
        y0 = clamp(y0, 0, height - 2);                                                         \
        const float fx = xs - (float)x0;                                                       \
        const float fy = ys - (float)y0;                                                       \
        __global const T* a = image + (long)y0 * stride + (long)x0 * channels;                   \
        __global const T* b = a + stride;                                                      \
        for (int c = 0; c < channels; ++c) {                                                   \
            const float v = (float)a[c] * (1 - fx) * (1 - fy) +                                \
                            (float)a[c + channels] * fx * (1 - fy) +                           \
                            (float)b[c] * (1 - fx) * fy + (float)b[c + channels] * fx * fy;    \
            colors[id * channels + c] = (T)v;                                                  \
        }                                                                                      \
    }

SAMPLE_COLORS(char, char)
SAMPLE_COLORS(uchar, uchar)
SAMPLE_COLORS(short, short)
SAMPLE_COLORS(ushort, ushort)
SAMPLE_COLORS(int, int)
SAMPLE_COLORS(uint, uint)
SAMPLE_COLORS(float, float)

// Brute-force matching of binary descriptors (rows of `words` 32-bit words): one work item per
// query row, compared with the train rows of its group, [first, first + count). The nearest is
// accepted when the second nearest is at least `margin` bits farther; results are train indices
// or -1.
__kernel void matchHamming(__global const uint* train, __global const uint* queries, int words,
                           __global const int* first, __global const int* count, uint n,
                           int margin, __global int* result) {
    const uint id = get_global_id(0);
    if (id >= n) return;
    __global const uint* q = queries + (long)id * words;
    uint best = 0xffffffffu;
    uint second = 0xffffffffu;
    int best_index = -1;
    int second_index = -1;
    const int begin = first[id];
    const int end = begin + count[id];
    for (int j = begin; j < end; ++j) {
        __global const uint* t = train + (long)j * words;
        uint d = 0;
        for (int w = 0; w < words; ++w) d += popcount(q[w] ^ t[w]);
        if (d >= second) continue;
        if (d < best) {
            second = best;
            second_index = best_index;
            best = d;
            best_index = j;
        } else {
            second = d;
            second_index = j;
        }
    }
    result[id] = second_index >= 0 && (ulong)best + (ulong)margin <= (ulong)second ? best_index
                                                                                   : -1;
}
