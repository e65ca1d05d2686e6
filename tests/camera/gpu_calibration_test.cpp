#include "camera/gpu_calibration.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace quarvel {
namespace {

float floatAt(const void* record, std::size_t offset) {
    float v;
    std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, sizeof(v));
    return v;
}

std::int32_t intAt(const void* record, std::size_t offset) {
    std::int32_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, sizeof(v));
    return v;
}

Calibration sample() {
    Calibration c(kCameraFrame, (1ull << 32) + 4000, 3000);
    c.cx = 1.25;
    c.cy = -2.5;
    c.b1 = 0.1;
    c.b2 = 0.2;
    c.brown.k1 = 0.01;
    c.brown.s2 = -0.02;
    c.brown.r2max = 3.5;
    c.ebner.base = 700;
    c.ebner.e[11] = 1e-9;
    c.ebnerEnabled = false;
    return c;
}

TEST(GpuCalibration, CudaRecordLayout) {
    const Calibration c = sample();
    const cuda::CalibrationCu r(c);
    EXPECT_EQ(floatAt(&r, 0), 700.0f);
    EXPECT_EQ(floatAt(&r, 48), 1e-9f);  // e12: Ebner terms travel even when switched off
    EXPECT_EQ(floatAt(&r, 52), 0.01f);
    EXPECT_EQ(floatAt(&r, 88), -0.02f);
    EXPECT_EQ(floatAt(&r, 92), 3.5f);
    EXPECT_EQ(floatAt(&r, 96), 0.0f);
    EXPECT_EQ(intAt(&r, 112), kCameraFrame);
    EXPECT_EQ(intAt(&r, 116), 4000);  // the high bits of the width are dropped
    EXPECT_EQ(intAt(&r, 120), 3000);
    EXPECT_EQ(floatAt(&r, 124), static_cast<float>(c.f));
    EXPECT_EQ(floatAt(&r, 128), 1.25f);
    EXPECT_EQ(floatAt(&r, 140), 0.2f);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&r);
    EXPECT_EQ(bytes[144], 1);
    EXPECT_EQ(bytes[145], 0);
}

TEST(GpuCalibration, OpenClRecordLayout) {
    CalibrationCl r;
    toCalibrationCl(sample(), r);
    EXPECT_EQ(floatAt(&r, 0), 700.0f);
    EXPECT_EQ(floatAt(&r, 92), 3.5f);
    EXPECT_EQ(intAt(&r, 112), kCameraFrame);
    EXPECT_EQ(intAt(&r, 144), 1);
    EXPECT_EQ(intAt(&r, 148), 0);
}

TEST(GpuCalibration, WarpRecordsRenumberTransverseSpherical) {
    WarpCalib warp;
    warp.calibration = Calibration(kCameraTransverseSpherical, 100, 100);
    warp.fourier.c[2] = 0.75;
    const cuda::CalibrationCu cu(warp);
    EXPECT_EQ(cu.type, kWarpTransverseSpherical);
    EXPECT_EQ(cu.fourier.c[2], 0.75f);
    CalibrationCl cl;
    toCalibrationCl(warp, cl);
    EXPECT_EQ(cl.type, kWarpTransverseSpherical);
    EXPECT_EQ(cl.fourier[2], 0.75f);
    // A plain calibration of the same type keeps its code and zero warp words.
    const cuda::CalibrationCu plain(warp.calibration);
    EXPECT_EQ(plain.type, kCameraTransverseSpherical);
    EXPECT_EQ(plain.fourier.c[2], 0.0f);
}

TEST(GpuCalibration, RollingShutterRecords) {
    RollingShutter rs;
    rs.O = {1, 2, 3};
    rs.r = {4, 5, 6};
    RollingShutterCl cl;
    toRollingShutterCl(rs, cl);
    EXPECT_EQ(floatAt(&cl, 0), 1.0f);
    EXPECT_EQ(floatAt(&cl, 12), 0.0f);
    EXPECT_EQ(floatAt(&cl, 20), 1.0f);
    EXPECT_EQ(floatAt(&cl, 48), 1.0f);
    EXPECT_EQ(floatAt(&cl, 72), 6.0f);
    EXPECT_EQ(floatAt(&cl, 76), 0.0f);
    const cuda::RollingShutterCu cu(rs);
    EXPECT_EQ(cu.R[8], 1.0f);
    EXPECT_EQ(cu.O.y, 2.0f);
    EXPECT_EQ(cu.r.z, 6.0f);
}

}  // namespace
}  // namespace quarvel
