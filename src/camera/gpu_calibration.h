#pragma once

#include "camera/calibration.h"
#include "camera/camera_transform.h"

#include <cstdint>

namespace quarvel {

// Four extra warp terms that the stereo warping kernels interpret; the host only passes them on.
struct FourierCorrection {
    double c[4] = {};
};

// Camera record of the stereo warping and rectification kernels.
struct WarpCalib {
    Calibration calibration;
    FourierCorrection fourier;
};

// Flat single-precision records of the camera model, passed by value as kernel arguments. Their
// layouts are the contract with the kernel sources and are checked by static_assert below.
namespace cuda {

struct EbnerCorrectionCu {
    float base;
    float e[12];
    EbnerCorrectionCu() : base(0), e{} {}
    explicit EbnerCorrectionCu(const EbnerCorrection& ebner);
};

struct BrownCorrectionCu {
    float k1, k2, k3, k4, p1, p2, p3, p4, s1, s2, r2max;
    BrownCorrectionCu()
        : k1(0), k2(0), k3(0), k4(0), p1(0), p2(0), p3(0), p4(0), s1(0), s2(0), r2max(0) {}
    explicit BrownCorrectionCu(const BrownCorrection& brown);
};

struct FourierCorrectionCu {
    float c[4];
    FourierCorrectionCu() : c{} {}
    explicit FourierCorrectionCu(const FourierCorrection& fourier);
};

struct CalibrationCu {
    EbnerCorrectionCu ebner;
    BrownCorrectionCu brown;
    FourierCorrectionCu fourier;
    std::int32_t type;
    std::int32_t width;  // low 32 bits of the image size
    std::int32_t height;
    float f, cx, cy, b1, b2;
    std::uint8_t brownEnabled;
    std::uint8_t ebnerEnabled;
    std::uint8_t padding[2];

    explicit CalibrationCu(const Calibration& calibration);
    // Type 5 (transverse spherical) arrives at the warp kernels as 239.
    explicit CalibrationCu(const WarpCalib& warp);
};

struct float3Cu {
    float x, y, z;
};

struct RollingShutterCu {
    float R[9];
    float3Cu O;
    float3Cu r;
    explicit RollingShutterCu(const RollingShutter& rs);
};

static_assert(sizeof(EbnerCorrectionCu) == 52, "kernel layout");
static_assert(sizeof(BrownCorrectionCu) == 44, "kernel layout");
static_assert(sizeof(FourierCorrectionCu) == 16, "kernel layout");
static_assert(sizeof(CalibrationCu) == 148, "kernel layout");
static_assert(sizeof(RollingShutterCu) == 60, "kernel layout");

}  // namespace cuda

// OpenCL forms: the same content with the booleans as 32-bit ints and float3 as four floats.
struct CalibrationCl {
    float ebner[13];
    float brown[11];
    float fourier[4];
    std::int32_t type;
    std::int32_t width;
    std::int32_t height;
    float f, cx, cy, b1, b2;
    std::int32_t brownEnabled;
    std::int32_t ebnerEnabled;
};
static_assert(sizeof(CalibrationCl) == 152, "kernel layout");

struct RollingShutterCl {
    float rows[3][4];  // rows of R, fourth float 0
    float O[4];
    float r[4];
};
static_assert(sizeof(RollingShutterCl) == 80, "kernel layout");

// Transverse spherical as the warp kernels number it.
constexpr std::int32_t kWarpTransverseSpherical = 239;

void toBrownFloats(const BrownCorrection& brown, float out[11]);
void toEbnerFloats(const EbnerCorrection& ebner, float out[13]);
void toFourierFloats(const FourierCorrection& fourier, float out[4]);
// The four zero words of a calibration without warp terms.
void toFourierFloats(float out[4]);

void toCalibrationCl(const Calibration& calibration, CalibrationCl& out);
void toCalibrationCl(const WarpCalib& warp, CalibrationCl& out);
void toRollingShutterCl(const RollingShutter& rs, RollingShutterCl& out);

}  // namespace quarvel
