#include "camera/gpu_calibration.h"

#include <cstring>

namespace quarvel {

namespace {

// The kernels take 32-bit sizes; the high bits are dropped.
std::int32_t low32(std::uint64_t v) {
    const std::uint32_t low = static_cast<std::uint32_t>(v & 0xffffffffu);
    std::int32_t out;
    std::memcpy(&out, &low, sizeof(out));
    return out;
}

}  // namespace

void toBrownFloats(const BrownCorrection& b, float out[11]) {
    const double v[11] = {b.k1, b.k2, b.k3, b.k4, b.p1, b.p2, b.p3, b.p4, b.s1, b.s2, b.r2max};
    for (int i = 0; i < 11; ++i) out[i] = static_cast<float>(v[i]);
}

void toEbnerFloats(const EbnerCorrection& e, float out[13]) {
    out[0] = static_cast<float>(e.base);
    for (int i = 0; i < 12; ++i) out[1 + i] = static_cast<float>(e.e[i]);
}

void toFourierFloats(const FourierCorrection& fourier, float out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<float>(fourier.c[i]);
}

void toFourierFloats(float out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = 0.0f;
}

namespace cuda {

EbnerCorrectionCu::EbnerCorrectionCu(const EbnerCorrection& ebner) {
    float v[13];
    toEbnerFloats(ebner, v);
    base = v[0];
    for (int i = 0; i < 12; ++i) e[i] = v[1 + i];
}

BrownCorrectionCu::BrownCorrectionCu(const BrownCorrection& brown) {
    float v[11];
    toBrownFloats(brown, v);
    k1 = v[0];
    k2 = v[1];
    k3 = v[2];
    k4 = v[3];
    p1 = v[4];
    p2 = v[5];
    p3 = v[6];
    p4 = v[7];
    s1 = v[8];
    s2 = v[9];
    r2max = v[10];
}

FourierCorrectionCu::FourierCorrectionCu(const FourierCorrection& fourier) {
    toFourierFloats(fourier, c);
}

CalibrationCu::CalibrationCu(const Calibration& c)
    : ebner(c.ebner),
      brown(c.brown),
      fourier(),
      type(c.type),
      width(low32(c.width)),
      height(low32(c.height)),
      f(static_cast<float>(c.f)),
      cx(static_cast<float>(c.cx)),
      cy(static_cast<float>(c.cy)),
      b1(static_cast<float>(c.b1)),
      b2(static_cast<float>(c.b2)),
      brownEnabled(c.brownEnabled ? 1 : 0),
      ebnerEnabled(c.ebnerEnabled ? 1 : 0),
      padding{0, 0} {}

CalibrationCu::CalibrationCu(const WarpCalib& warp) : CalibrationCu(warp.calibration) {
    fourier = FourierCorrectionCu(warp.fourier);
    if (type == kCameraTransverseSpherical) type = kWarpTransverseSpherical;
}

RollingShutterCu::RollingShutterCu(const RollingShutter& rs) {
    for (int i = 0; i < 9; ++i) R[i] = static_cast<float>(rs.R[i]);
    O = {static_cast<float>(rs.O[0]), static_cast<float>(rs.O[1]), static_cast<float>(rs.O[2])};
    r = {static_cast<float>(rs.r[0]), static_cast<float>(rs.r[1]), static_cast<float>(rs.r[2])};
}

}  // namespace cuda

void toCalibrationCl(const Calibration& c, CalibrationCl& out) {
    toEbnerFloats(c.ebner, out.ebner);
    toBrownFloats(c.brown, out.brown);
    toFourierFloats(out.fourier);
    out.type = c.type;
    out.width = low32(c.width);
    out.height = low32(c.height);
    out.f = static_cast<float>(c.f);
    out.cx = static_cast<float>(c.cx);
    out.cy = static_cast<float>(c.cy);
    out.b1 = static_cast<float>(c.b1);
    out.b2 = static_cast<float>(c.b2);
    out.brownEnabled = c.brownEnabled ? 1 : 0;
    out.ebnerEnabled = c.ebnerEnabled ? 1 : 0;
}

void toCalibrationCl(const WarpCalib& warp, CalibrationCl& out) {
    toCalibrationCl(warp.calibration, out);
    toFourierFloats(warp.fourier, out.fourier);
    if (out.type == kCameraTransverseSpherical) out.type = kWarpTransverseSpherical;
}

void toRollingShutterCl(const RollingShutter& rs, RollingShutterCl& out) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out.rows[i][j] = static_cast<float>(rs.R(i, j));
        out.rows[i][3] = 0.0f;
    }
    for (int i = 0; i < 3; ++i) {
        out.O[i] = static_cast<float>(rs.O[i]);
        out.r[i] = static_cast<float>(rs.r[i]);
    }
    out.O[3] = 0.0f;
    out.r[3] = 0.0f;
}

}  // namespace quarvel
