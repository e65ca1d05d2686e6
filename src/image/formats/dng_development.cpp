#include "image/formats/dng_development.h"

#include "core/parallel.h"
#include "image/bayer_demosaic.h"
#include "image/formats/detail/bit_unpack.h"
#include "image/formats/tiff_stream.h"
#include "image/formats/tiff_tags.h"
#include "image/lossless_jpeg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quarvel {

namespace {

struct Mat3 {
    double m[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    static Mat3 identity() {
        Mat3 r;
        r.m[0] = r.m[4] = r.m[8] = 1.0;
        return r;
    }
    static Mat3 diagonal(double a, double b, double c) {
        Mat3 r;
        r.m[0] = a;
        r.m[4] = b;
        r.m[8] = c;
        return r;
    }
    static Mat3 from(const float* v) {
        Mat3 r;
        for (int i = 0; i < 9; ++i) r.m[i] = v[i];
        return r;
    }
    bool isZero() const {
        for (double v : m) {
            if (v != 0.0) return false;
        }
        return true;
    }
    Mat3 operator*(const Mat3& o) const {
        Mat3 r;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                double sum = 0.0;
                for (int k = 0; k < 3; ++k) sum += m[3 * i + k] * o.m[3 * k + j];
                r.m[3 * i + j] = sum;
            }
        }
        return r;
    }
    void apply(const double in[3], double out[3]) const {
        for (int i = 0; i < 3; ++i)
            out[i] = m[3 * i] * in[0] + m[3 * i + 1] * in[1] + m[3 * i + 2] * in[2];
    }
    double determinant() const {
        return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
               m[2] * (m[3] * m[7] - m[4] * m[6]);
    }
    // The inverse by cofactors; false (and the zero matrix) for a singular matrix.
    bool inverse(Mat3& out) const {
        const double det = determinant();
        out = Mat3();
        if (det == 0.0 || !std::isfinite(det)) return false;
        const double c[9] = {m[4] * m[8] - m[5] * m[7],
                             m[2] * m[7] - m[1] * m[8],
                             m[1] * m[5] - m[2] * m[4],
                             m[5] * m[6] - m[3] * m[8],
                             m[0] * m[8] - m[2] * m[6],
                             m[2] * m[3] - m[0] * m[5],
                             m[3] * m[7] - m[4] * m[6],
                             m[1] * m[6] - m[0] * m[7],
                             m[0] * m[4] - m[1] * m[3]};
        for (int i = 0; i < 9; ++i) out.m[i] = c[i] / det;
        return true;
    }
};

std::vector<float> floatsOf(TIFF* tiff, uint32_t tag) {
    return readTiffField(tiff, tag).toFloatVector();
}

void takeExactly(TIFF* tiff, uint32_t tag, float* out, size_t count) {
    const std::vector<float> values = floatsOf(tiff, tag);
    if (values.size() == count) std::copy(values.begin(), values.end(), out);
}

uint64_t fileSize(TIFF* tiff) {
    return TIFFGetSizeProc(tiff)(TIFFClientdata(tiff));
}

bool readUncompressed(TIFF* tiff,
                      CodecStream& stream,
                      const DngInfo& dng,
                      std::vector<uint16_t>& raw) {
    const int bits = dng.bits_per_sample;
    const size_t row_samples = size_t(dng.image_width) * dng.samples_per_pixel;
    const tmsize_t scanline = TIFFScanlineSize(tiff);
    const size_t needed = (row_samples * static_cast<size_t>(bits) + 7) / 8;
    if (scanline <= 0 || static_cast<size_t>(scanline) < needed) return false;
    std::vector<unsigned char> buffer(static_cast<size_t>(scanline));
    for (uint32_t y = 0; y < dng.image_length; ++y) {
        if (TIFFReadScanline(tiff, buffer.data(), y, 0) < 0) {
            stream.rethrow();
            return false;
        }
        uint16_t* out = raw.data() + size_t(y) * row_samples;
        if (bits == 16) {
            std::memcpy(out, buffer.data(), row_samples * 2);
        } else if (bits == 8) {
            for (size_t i = 0; i < row_samples; ++i) out[i] = buffer[i];
        } else {
            detail::unpackBits(buffer.data(), row_samples, bits, out);
        }
    }
    return true;
}

// Decodes one lossless JPEG block into a rows x (width * samples) region of raw at (y, x).
bool decodeBlock(const std::vector<unsigned char>& bytes,
                 size_t block_samples,
                 size_t block_row_samples,
                 uint32_t rows,
                 size_t columns_samples,
                 uint16_t* destination,
                 size_t destination_stride) {
    typed_image<unsigned short> decoded;
    try {
        decoded = decodeLosslessJpegImage(bytes.data(), bytes.size());
    } catch (const std::runtime_error&) {
        return false;
    }
    const size_t decoded_row = decoded.width * static_cast<size_t>(decoded.channels);
    if (decoded_row * decoded.height != block_samples || decoded.stride != decoded_row)
        return false;
    const uint16_t* source = decoded.data;
    for (uint32_t r = 0; r < rows; ++r) {
        std::memcpy(destination + r * destination_stride,
                    source + r * block_row_samples,
                    columns_samples * sizeof(uint16_t));
    }
    return true;
}

bool readRawBytes(TIFF* tiff,
                  CodecStream& stream,
                  uint32_t index,
                  bool tiled,
                  std::vector<unsigned char>& bytes) {
    const uint64_t* counts = nullptr;
    if (!TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        counts == nullptr) {
        return false;
    }
    const uint64_t count = counts[index];
    if (count == 0 || count > fileSize(tiff)) return false;
    bytes.resize(static_cast<size_t>(count));
    const tmsize_t got =
        tiled ? TIFFReadRawTile(tiff, index, bytes.data(), static_cast<tmsize_t>(count))
              : TIFFReadRawStrip(tiff, index, bytes.data(), static_cast<tmsize_t>(count));
    if (got < 0) {
        stream.rethrow();
        return false;
    }
    bytes.resize(static_cast<size_t>(got));
    return true;
}

bool readLosslessJpeg(TIFF* tiff,
                      CodecStream& stream,
                      const DngInfo& dng,
                      std::vector<uint16_t>& raw) {
    const size_t spp = dng.samples_per_pixel;
    const size_t stride = size_t(dng.image_width) * spp;
    std::vector<unsigned char> bytes;
    if (TIFFIsTiled(tiff)) {
        uint32_t tw = 0;
        uint32_t th = 0;
        if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tw) ||
            !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &th) || tw == 0 || th == 0) {
            return false;
        }
        for (uint32_t y = 0; y < dng.image_length; y += th) {
            for (uint32_t x = 0; x < dng.image_width; x += tw) {
                const uint32_t tile = TIFFComputeTile(tiff, x, y, 0, 0);
                if (tile >= TIFFNumberOfTiles(tiff)) return false;
                if (!readRawBytes(tiff, stream, tile, true, bytes)) return false;
                const uint32_t rows = std::min(th, dng.image_length - y);
                const size_t columns = std::min(tw, dng.image_width - x);
                if (!decodeBlock(bytes,
                                 size_t(tw) * th * spp,
                                 size_t(tw) * spp,
                                 rows,
                                 columns * spp,
                                 raw.data() + size_t(y) * stride + size_t(x) * spp,
                                 stride)) {
                    return false;
                }
            }
        }
    } else {
        uint32_t rows_per_strip = 0;
        if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows_per_strip) ||
            rows_per_strip == 0) {
            return false;
        }
        rows_per_strip = std::min(rows_per_strip, dng.image_length);
        for (uint32_t y = 0; y < dng.image_length; y += rows_per_strip) {
            const uint32_t strip = TIFFComputeStrip(tiff, y, 0);
            if (strip >= TIFFNumberOfStrips(tiff)) return false;
            if (!readRawBytes(tiff, stream, strip, false, bytes)) return false;
            const uint32_t rows = std::min(rows_per_strip, dng.image_length - y);
            if (!decodeBlock(bytes,
                             size_t(rows_per_strip) * stride,
                             stride,
                             rows,
                             stride,
                             raw.data() + size_t(y) * stride,
                             stride)) {
                return false;
            }
        }
    }
    return true;
}

// Black subtraction and scaling to 16 bits with highlights clipped at the neutral's share.
bool applyLevels(const DngInfo& dng, uint16_t photometric, std::vector<uint16_t>& raw) {
    const size_t spp = dng.samples_per_pixel;
    const int active_rows = dng.active_bottom - dng.active_top;
    const int active_columns = dng.active_right - dng.active_left;
    double neutral[3] = {dng.as_shot_neutral[0], dng.as_shot_neutral[1], dng.as_shot_neutral[2]};
    const double largest = std::max({neutral[0], neutral[1], neutral[2]});
    // Without a usable neutral the camera's own balance is kept, never a black image.
    if (!(largest > 0.0) || !std::isfinite(largest) || neutral[0] <= 0 || neutral[1] <= 0 ||
        neutral[2] <= 0) {
        neutral[0] = neutral[1] = neutral[2] = 1.0;
    } else {
        for (double& n : neutral) n /= largest;
    }
    const double white =
        dng.white_level != 0 ? double(dng.white_level) : double((1u << dng.bits_per_sample) - 1u);
    const bool per_row = dng.black_delta_v.size() == static_cast<size_t>(active_rows);
    const bool per_column = dng.black_delta_h.size() == static_cast<size_t>(active_columns);
    const size_t stride = size_t(dng.image_width) * spp;
    const bool cfa = photometric == 32803;
    auto colour = [&](int i, int j, size_t sample) -> int {
        if (!cfa) return static_cast<int>(sample);
        const int position = 2 * (i % 2) + (j % 2);
        return static_cast<int>((dng.cfa_pattern >> (8 * (3 - position))) & 0xFF);
    };
    if (per_column) {
        parallelFor(active_rows, [&](int64_t i64) {
            const int i = static_cast<int>(i64);
            const double row_black =
                dng.black_level + (per_row ? dng.black_delta_v[size_t(i)] : 0.0f);
            uint16_t* row =
                raw.data() + size_t(i + dng.active_top) * stride + size_t(dng.active_left) * spp;
            for (int j = 0; j < active_columns; ++j) {
                const double b = row_black + dng.black_delta_h[size_t(j)];
                const double range = std::max(white - b, 1.0);
                for (size_t s = 0; s < spp; ++s) {
                    const double n = neutral[std::min(colour(i, j, s), 2)];
                    const double v = row[size_t(j) * spp + s];
                    const double scaled = std::min(n, std::max(0.0, v - b) / range);
                    row[size_t(j) * spp + s] = static_cast<uint16_t>(scaled * 65535.0);
                }
            }
        });
        return true;
    }
    bool range_ok = true;
    for (int i = 0; i < std::max(active_rows, 0) && range_ok; ++i) {
        const double row_black = dng.black_level + (per_row ? dng.black_delta_v[size_t(i)] : 0.0f);
        range_ok = white - std::trunc(row_black) >= 1.0;
    }
    // A white level at or below black leaves nothing to scale: refused, not divided by zero.
    if (!range_ok) return false;
    parallelFor(active_rows, [&](int64_t i64) {
        const int i = static_cast<int>(i64);
        const double row_black = dng.black_level + (per_row ? dng.black_delta_v[size_t(i)] : 0.0f);
        const int64_t b = static_cast<int64_t>(std::trunc(row_black));
        const int64_t range = static_cast<int64_t>(white) - b;
        uint32_t limits[3];
        for (int c = 0; c < 3; ++c) limits[c] = static_cast<uint32_t>(neutral[c] * double(range));
        const uint32_t scale = static_cast<uint32_t>(0xFFFFFFFFull / static_cast<uint64_t>(range));
        uint16_t* row =
            raw.data() + size_t(i + dng.active_top) * stride + size_t(dng.active_left) * spp;
        for (int j = 0; j < active_columns; ++j) {
            for (size_t s = 0; s < spp; ++s) {
                const int64_t d = int64_t(row[size_t(j) * spp + s]) - b;
                const uint32_t limit = limits[std::min(colour(i, j, s), 2)];
                uint32_t value = 0;
                if (d > 0) {
                    const uint32_t clipped = std::min<uint32_t>(static_cast<uint32_t>(d), limit);
                    value = static_cast<uint32_t>(clipped * scale) >> 16;
                }
                row[size_t(j) * spp + s] = static_cast<uint16_t>(std::min<uint32_t>(value, 65535));
            }
        }
    });
    return true;
}

struct HueSatMap {
    uint32_t hues = 0;
    uint32_t saturations = 0;
    uint32_t values = 0;
    std::vector<float> data;
    bool usable() const {
        return hues != 0 && saturations > 1 && values != 0 &&
               data.size() == 3ull * hues * saturations * values;
    }
};

void lookupHueSat(const HueSatMap& map, double h, double s, double v, double out[3]) {
    out[0] = 0.0;
    out[1] = 1.0;
    out[2] = 1.0;
    if (!map.usable()) return;
    const double f = (map.saturations - 1) * s;
    const int s0 = std::min<int>(int(map.saturations) - 2, int(std::floor(f)));
    const double fs = f - s0;
    const double g = map.hues * h / 6.0;
    const int h0 = int(std::floor(g));
    const double fh = g - h0;
    int v0 = 0;
    int v1 = 0;
    double fv = 0.0;
    if (map.values > 1) {
        const double q = (map.values - 1) * std::min(std::max(v, 0.0), 1.0);
        v0 = std::min<int>(int(std::floor(q)), int(map.values) - 1);
        v1 = std::min<int>(v0 + 1, int(map.values) - 1);
        fv = q - std::floor(q);
    }
    double sum[3] = {0, 0, 0};
    for (int dh = 0; dh < 2; ++dh) {
        const double wh = dh == 0 ? 1.0 - fh : fh;
        const int hue = (h0 + dh) % int(map.hues);
        for (int ds = 0; ds < 2; ++ds) {
            const double ws = ds == 0 ? 1.0 - fs : fs;
            const size_t base = size_t(s0 + ds) + size_t(map.saturations) * size_t(hue);
            for (int dv = 0; dv < (map.values > 1 ? 2 : 1); ++dv) {
                const double wv = map.values > 1 ? (dv == 0 ? 1.0 - fv : fv) : 1.0;
                const size_t index = base + size_t(dv == 0 ? v0 : v1) * map.hues * map.saturations;
                for (int k = 0; k < 3; ++k)
                    sum[k] += wh * ws * wv * map.data[3 * index + size_t(k)];
            }
        }
    }
    out[0] = sum[0];
    out[1] = sum[1];
    out[2] = sum[2];
}

// Camera RGB to linear sRGB through the DNG colour model; identity when the file gives no
// usable calibration, so the picture is at worst uncorrected, never black.
Mat3 cameraToSrgb(const DngInfo& dng) {
    const bool two = dng.illuminant2 != 0;
    auto pick = [two](const float* a, const float* b) {
        Mat3 m = Mat3::from(a);
        if (two) {
            const Mat3 other = Mat3::from(b);
            for (int i = 0; i < 9; ++i) m.m[i] = 0.5 * m.m[i] + 0.5 * other.m[i];
        }
        return m;
    };
    const Mat3 cm = pick(dng.color_matrix1, dng.color_matrix2);
    Mat3 cc = pick(dng.camera_calibration1, dng.camera_calibration2);
    if (cc.isZero()) cc = Mat3::identity();
    const Mat3 fm = pick(dng.forward_matrix1, dng.forward_matrix2);
    const Mat3 ab =
        Mat3::diagonal(dng.analog_balance[0], dng.analog_balance[1], dng.analog_balance[2]);
    double neutral[3] = {dng.as_shot_neutral[0], dng.as_shot_neutral[1], dng.as_shot_neutral[2]};
    if (!(neutral[0] > 0 && neutral[1] > 0 && neutral[2] > 0))
        neutral[0] = neutral[1] = neutral[2] = 1.0;
    const Mat3 srgb_from_xyz{{3.13399626684,
                              -1.6169305593,
                              -0.49069810055999996,
                              -0.97841323654,
                              1.91592118655,
                              0.033398288320000004,
                              0.07199587201999999,
                              -0.22896190641,
                              1.40494730032}};
    Mat3 xyz_from_camera;
    if (!fm.isZero()) {
        Mat3 inv_abcc;
        if (!(ab * cc).inverse(inv_abcc)) return Mat3::identity();
        double r[3];
        inv_abcc.apply(neutral, r);
        if (!(r[0] > 0 && r[1] > 0 && r[2] > 0)) return Mat3::identity();
        xyz_from_camera = fm * Mat3::diagonal(1 / r[0], 1 / r[1], 1 / r[2]) * inv_abcc;
    } else {
        if (cm.isZero()) return Mat3::identity();
        Mat3 k;
        if (!(ab * cc * cm).inverse(k)) return Mat3::identity();
        double w[3];
        k.apply(neutral, w);
        const Mat3 bradford{
            {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296}};
        const Mat3 bradford_inverse{{0.9869929054667123,
                                     -0.14705425642099013,
                                     0.15996265166373125,
                                     0.43230526972339456,
                                     0.5183602715367776,
                                     0.0492912282128556,
                                     -0.008528664575177328,
                                     0.04004282165408487,
                                     0.9684866957875502}};
        double cone[3];
        bradford.apply(w, cone);
        if (cone[0] > 0 && cone[1] > 0 && cone[2] > 0) {
            const Mat3 adapt =
                bradford_inverse *
                Mat3::diagonal(0.99637379 / cone[0], 1.02036331 / cone[1], 0.81853423 / cone[2]) *
                bradford;
            xyz_from_camera = adapt * k;
        } else {
            xyz_from_camera = k;
        }
    }
    return srgb_from_xyz * xyz_from_camera;
}

void renderColour(const DngInfo& dng, std::vector<uint16_t>& developed) {
    const Mat3 m = cameraToSrgb(dng);
    HueSatMap map;
    map.hues = dng.hue_divisions;
    map.saturations = dng.saturation_divisions;
    map.values = dng.value_divisions;
    map.data = dng.hue_sat_map1;
    if (dng.illuminant2 != 0 && dng.hue_sat_map2.size() == dng.hue_sat_map1.size()) {
        for (size_t i = 0; i < map.data.size(); ++i) {
            map.data[i] = 0.5f * map.data[i] + 0.5f * dng.hue_sat_map2[i];
        }
    }
    const bool use_map = map.usable();
    static const std::vector<uint16_t> table = srgbTransferTable(0.0031308);
    const size_t stride = size_t(dng.image_width) * 3;
    parallelFor(dng.active_bottom - dng.active_top, [&](int64_t i) {
        uint16_t* row =
            developed.data() + size_t(i + dng.active_top) * stride + size_t(dng.active_left) * 3;
        for (int j = 0; j < dng.active_right - dng.active_left; ++j) {
            uint16_t* p = row + size_t(j) * 3;
            const double in[3] = {double(p[0]), double(p[1]), double(p[2])};
            double rgb[3];
            m.apply(in, rgb);
            if (use_map) {
                const double mx = std::max({rgb[0], rgb[1], rgb[2]});
                const double mn = std::min({rgb[0], rgb[1], rgb[2]});
                const double sat = mx > 0 ? (mx - mn) / mx : 0.0;
                double h = 0.0;
                if (mx != mn) {
                    if (mx == rgb[0]) {
                        h = (rgb[1] - rgb[2]) / (mx - mn);
                    } else if (mx == rgb[1]) {
                        h = (rgb[2] - rgb[0]) / (mx - mn) + 2.0;
                    } else {
                        h = (rgb[0] - rgb[1]) / (mx - mn) + 4.0;
                    }
                    if (h < 0) h += 6.0;
                }
                double adjust[3];
                lookupHueSat(map, h, std::min(std::max(sat, 0.0), 1.0), mx / 65535.0, adjust);
                double hue = 60.0 * h + adjust[0];
                if (hue < 0) hue += 360.0;
                if (hue >= 360.0) hue -= 360.0;
                const double value = std::min(65535.0, adjust[2] * mx);
                const double s = std::min(1.0, std::max(0.0, adjust[1] * sat));
                const int sector = int(hue / 60.0);
                const double t = hue / 60.0;
                const double c = s * value;
                const double low = value - c;
                switch (sector) {
                    case 0:
                        rgb[0] = value;
                        rgb[1] = low + t * c;
                        rgb[2] = low;
                        break;
                    case 1:
                        rgb[0] = low + (2 - t) * c;
                        rgb[1] = value;
                        rgb[2] = low;
                        break;
                    case 2:
                        rgb[0] = low;
                        rgb[1] = value;
                        rgb[2] = low + (t - 2) * c;
                        break;
                    case 3:
                        rgb[0] = low;
                        rgb[1] = low + (4 - t) * c;
                        rgb[2] = value;
                        break;
                    case 4:
                        rgb[0] = low + (t - 4) * c;
                        rgb[1] = low;
                        rgb[2] = value;
                        break;
                    default:
                        rgb[0] = value;
                        rgb[1] = low;
                        rgb[2] = low + (6 - t) * c;
                        break;
                }
            }
            for (int k = 0; k < 3; ++k) {
                const double v = std::trunc(rgb[k] * 1.5);
                const double clamped = std::isfinite(v) ? std::min(65535.0, std::max(0.0, v)) : 0.0;
                p[k] = table[static_cast<size_t>(clamped)];
            }
        }
    });
}

}  // namespace

std::vector<uint16_t> srgbTransferTable(double linear_threshold) {
    std::vector<uint16_t> table(65536);
    for (size_t i = 0; i < table.size(); ++i) {
        const double x = double(i) / 65535.0;
        double v = 0.0;
        if (x >= 1.0) {
            v = 65535.0;
        } else if (x <= linear_threshold) {
            v = std::trunc(12.92 * x * 65535.0);
        } else {
            v = std::trunc((1.055 * std::pow(x, 1.0 / 2.4) - 0.055) * 65535.0);
        }
        table[i] = static_cast<uint16_t>(std::min(65535.0, std::max(0.0, v)));
    }
    return table;
}

void readDngColorTags(TIFF* tiff, DngInfo& dng) {
    const std::vector<unsigned char> version = readTiffField(tiff, 50706).toUCharVector();
    dng.version = 0;
    if (version.size() != 4) return;
    dng.version = uint32_t(version[0]) << 24 | uint32_t(version[1]) << 16 |
                  uint32_t(version[2]) << 8 | version[3];
    if (dng.version == 0) return;
    dng.illuminant2 = readTiffField(tiff, 50779).toUShort();
    takeExactly(tiff, 50721, dng.color_matrix1, 9);
    takeExactly(tiff, 50722, dng.color_matrix2, 9);
    takeExactly(tiff, 50723, dng.camera_calibration1, 9);
    takeExactly(tiff, 50724, dng.camera_calibration2, 9);
    takeExactly(tiff, 50964, dng.forward_matrix1, 9);
    takeExactly(tiff, 50965, dng.forward_matrix2, 9);
    takeExactly(tiff, 50727, dng.analog_balance, 3);
    takeExactly(tiff, 50728, dng.as_shot_neutral, 3);
    const std::vector<unsigned int> dims = readTiffField(tiff, 50937).toUIntVector();
    if (dims.size() == 3) {
        dng.hue_divisions = dims[0];
        dng.saturation_divisions = dims[1];
        dng.value_divisions = dims[2];
    }
    dng.hue_sat_map1 = floatsOf(tiff, 50938);
    dng.hue_sat_map2 = floatsOf(tiff, 50939);
}

bool readDngRawTags(TIFF* tiff, DngInfo& dng) {
    uint32_t width = 0;
    uint32_t length = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length)) {
        return false;
    }
    dng.image_width = width;
    dng.image_length = length;
    uint16_t bits = 0;
    uint16_t spp = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    dng.bits_per_sample = bits;
    dng.samples_per_pixel = spp;
    const std::vector<unsigned char> pattern =
        readTiffField(tiff, TIFFTAG_CFAPATTERN).toUCharVector();
    if (pattern.size() == 4) {
        dng.cfa_pattern = uint32_t(pattern[0]) << 24 | uint32_t(pattern[1]) << 16 |
                          uint32_t(pattern[2]) << 8 | pattern[3];
    }
    const std::vector<float> black = floatsOf(tiff, 50714);
    dng.black_level = black.empty() ? 0.0f : black[0];
    const std::vector<unsigned int> white = readTiffField(tiff, 50717).toUIntVector();
    dng.white_level = white.empty() ? 0 : white[0];
    dng.black_delta_h = floatsOf(tiff, 50715);
    dng.black_delta_v = floatsOf(tiff, 50716);
    dng.linearization = readTiffField(tiff, 50712).toUShortVector();
    const std::vector<unsigned int> area = readTiffField(tiff, 50829).toUIntVector();
    if (area.size() == 4) {
        dng.active_top = static_cast<int32_t>(std::min<unsigned>(area[0], INT32_MAX));
        dng.active_left = static_cast<int32_t>(std::min<unsigned>(area[1], INT32_MAX));
        dng.active_bottom = static_cast<int32_t>(std::min<unsigned>(area[2], INT32_MAX));
        dng.active_right = static_cast<int32_t>(std::min<unsigned>(area[3], INT32_MAX));
    } else {
        dng.active_top = 0;
        dng.active_left = 0;
        dng.active_bottom = static_cast<int32_t>(std::min<uint32_t>(length, INT32_MAX));
        dng.active_right = static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX));
    }
    // The sensor areas index the raw data: everything must lie inside the image.
    if (dng.active_top < 0 || dng.active_left < 0 || dng.active_bottom <= dng.active_top ||
        dng.active_right <= dng.active_left || uint32_t(dng.active_bottom) > length ||
        uint32_t(dng.active_right) > width) {
        return false;
    }
    const std::vector<float> origin = floatsOf(tiff, 50719);
    const std::vector<float> size = floatsOf(tiff, 50720);
    const int active_width = dng.active_right - dng.active_left;
    const int active_height = dng.active_bottom - dng.active_top;
    auto toInt = [](float v) {
        if (!std::isfinite(v) || v < 0.0f || v > float(INT32_MAX / 2)) return -1;
        return static_cast<int>(v);
    };
    dng.crop_x = origin.size() == 2 ? toInt(origin[0]) : 0;
    dng.crop_y = origin.size() == 2 ? toInt(origin[1]) : 0;
    dng.crop_width = size.size() == 2 ? toInt(size[0]) : active_width;
    dng.crop_height = size.size() == 2 ? toInt(size[1]) : active_height;
    if (dng.crop_x < 0 || dng.crop_y < 0 || dng.crop_width <= 0 || dng.crop_height <= 0 ||
        dng.crop_x + dng.crop_width > active_width ||
        dng.crop_y + dng.crop_height > active_height) {
        return false;
    }
    return true;
}

bool developDngRaw(TIFF* tiff,
                   CodecStream& stream,
                   const DngInfo& dng,
                   uint16_t photometric,
                   uint16_t compression,
                   std::vector<uint16_t>& developed) {
    developed.clear();
    const bool cfa = photometric == 32803;
    if (!cfa && photometric != 34892) return false;
    const int bits = dng.bits_per_sample;
    if (bits != 8 && bits != 10 && bits != 12 && bits != 14 && bits != 16) return false;
    const size_t spp = dng.samples_per_pixel;
    if (spp == 0 || spp > 4 || (!cfa && spp != 3)) return false;
    if (cfa && !isValidBayerCfaCode(dng.cfa_pattern)) return false;
    const uint64_t pixels = uint64_t(dng.image_width) * dng.image_length;
    const uint64_t samples = pixels * spp;
    // Bounded by memory and by what the data can hold: raw samples at their bit depth, or at
    // least one bit each in lossless JPEG.
    if (pixels * 3 * sizeof(uint16_t) > tiffAllocationLimit()) return false;
    const double coded = compression == 7 ? double(samples) / 8.0 : double(samples) * bits / 8.0;
    if (coded > double(fileSize(tiff)) + 65536.0) return false;
    uint16_t planar = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (spp > 1 && planar != PLANARCONFIG_CONTIG) return false;

    std::vector<uint16_t> raw(static_cast<size_t>(samples), 0);
    const bool read = compression == 7 ? readLosslessJpeg(tiff, stream, dng, raw)
                                       : readUncompressed(tiff, stream, dng, raw);
    if (!read) return false;
    if (cfa && spp > 1) {
        for (uint64_t i = 0; i < pixels; ++i)
            raw[static_cast<size_t>(i)] = raw[static_cast<size_t>(i * spp)];
        raw.resize(static_cast<size_t>(pixels));
    }
    if (!dng.linearization.empty()) {
        const size_t last = dng.linearization.size() - 1;
        parallelFor(static_cast<int64_t>(raw.size()), [&](int64_t i) {
            uint16_t& v = raw[static_cast<size_t>(i)];
            v = dng.linearization[std::min<size_t>(v, last)];
        });
    }
    DngInfo levels = dng;
    if (cfa) levels.samples_per_pixel = 1;
    if (!applyLevels(levels, photometric, raw)) return false;
    if (cfa) {
        developed.assign(static_cast<size_t>(pixels * 3), 0);
        const size_t offset = size_t(dng.active_top) * dng.image_width + size_t(dng.active_left);
        demosaicBayer(raw.data() + offset,
                      dng.image_width,
                      developed.data() + offset * 3,
                      size_t(dng.image_width) * 3,
                      dng.active_right - dng.active_left,
                      dng.active_bottom - dng.active_top,
                      dng.cfa_pattern,
                      true);
    } else {
        developed = std::move(raw);
    }
    renderColour(dng, developed);
    return true;
}

}  // namespace quarvel
