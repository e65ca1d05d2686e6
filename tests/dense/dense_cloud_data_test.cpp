#include "core/exceptions.h"
#include "dense/dense_cloud_builder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace quarvel {
namespace {

DenseCloudBuilder savedBuilder() {
    DenseCloudBuilder b(50, 7, true);
    b.region.center = {1, 2, 3};
    b.region.size = {10, 20, 30};
    b.region.rotation = matrix3x3<double>(0, -1, 0, 1, 0, 0, 0, 0, 1);
    b.filterDepth = false;
    b.resolution = 0.125;
    b.colorLayout = ChannelLayout(ChannelLayout::RGB);
    b.colorDataType = 2;
    b.bands = {Band{"Red"}, Band{"Green"}, Band{""}};
    DenseCloudBuilder::CameraVolume v;
    v.x0 = 1;
    v.y0 = 2;
    v.x1 = 300;
    v.y1 = 200;
    v.maxDepth = 42.5f;
    v.transform = matrix4x4<double>::identityMatrix();
    v.transform(0, 3) = 7;
    v.calibration = Calibration(kCameraFrame, 320, 240);
    v.calibration.f = 300;
    v.calibration.brown.k1 = 0.01;
    v.calibration.brown.p4 = 0.002;
    b.cameraVolumes[4] = v;
    v.maxDepth = 10;
    b.cameraVolumes[9] = v;
    return b;
}

std::string bytesOf(const DenseCloudBuilder& b) {
    std::ostringstream out(std::ios::binary);
    b.writeData(out);
    return out.str();
}

TEST(DenseCloudData, SavedStateLoadsBackIntoAFreshBuilder) {
    test::TempDir dir;
    const std::string path = dir.file("dense_cloud.dat");
    const DenseCloudBuilder saved = savedBuilder();
    saved.saveData(path);
    const std::string bytes = bytesOf(saved);
    // 120 + 4 + 8 + 8 + 4 + 4 + 60 + (4 + 7 + 9 + 4) + 4 + 4 + 2 x 288
    EXPECT_EQ(bytes.size(), 120u + 28 + 60 + 24 + 8 + 576);

    DenseCloudBuilder loaded;
    loaded.loadData(path);
    EXPECT_EQ(loaded.region, saved.region);
    EXPECT_FALSE(loaded.filterDepth);
    EXPECT_EQ(loaded.resolution, 0.125);
    EXPECT_EQ(loaded.density, 50);
    EXPECT_EQ(loaded.maxNeighbors, 7);
    EXPECT_TRUE(loaded.pointColors);
    EXPECT_EQ(loaded.colorLayout, saved.colorLayout);
    EXPECT_EQ(loaded.bands, saved.bands);
    EXPECT_EQ(loaded.colorDataType, 2);
    ASSERT_EQ(loaded.cameraVolumes.size(), 2u);
    const DenseCloudBuilder::CameraVolume& v = loaded.cameraVolumes.at(4);
    EXPECT_EQ(v.maxDepth, 42.5f);
    EXPECT_EQ(v.x1, 300);
    EXPECT_EQ(v.transform(0, 3), 7);
    EXPECT_EQ(v.calibration.f, 300);
    EXPECT_EQ(v.calibration.width, 320u);
    EXPECT_EQ(v.calibration.brown.k1, 0.01);
    EXPECT_EQ(v.calibration.brown.p4, 0.002);
    EXPECT_EQ(loaded.cameraVolumes.at(9).maxDepth, 10);
    EXPECT_EQ(bytesOf(loaded), bytes);
}

TEST(DenseCloudData, DamagedFilesAreRefusedBeforeTheySizeAnything) {
    test::TempDir dir;
    const std::string good = bytesOf(savedBuilder());
    // Offsets: the band count sits after 120 + 28 + 60 bytes, the volume count 8 bytes before
    // the records.
    const size_t band_count_at = 208;
    const size_t volume_count_at = good.size() - 576 - 4;
    auto patched = [&](size_t at, uint32_t value) {
        std::string bytes = good;
        std::memcpy(&bytes[at], &value, 4);
        return bytes;
    };
    std::string nan_resolution = good;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::memcpy(&nan_resolution[124], &nan, 8);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"ends inside the region", good.substr(0, 60)},
        {"ends inside a volume record", good.substr(0, good.size() - 100)},
        {"band count past the file", patched(band_count_at, 0xFFFFFFFFu)},
        {"volume count past the file", patched(volume_count_at, 0x7FFFFFFFu)},
        {"resolution not a number", nan_resolution},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("dense_cloud.dat");
        std::ofstream(path, std::ios::binary) << c.bytes;
        DenseCloudBuilder builder;
        try {
            builder.loadData(path);
            ADD_FAILURE() << "no exception";
        } catch (const file_io_error& e) {
            EXPECT_EQ(std::string(e.what()), "Can't load dense cloud data: " + path);
        }
        EXPECT_TRUE(builder.cameraVolumes.empty());
        EXPECT_EQ(builder.resolution, 0);
    }
    DenseCloudBuilder builder;
    EXPECT_THROW(builder.loadData(dir.file("missing.dat")), file_io_error);
}

TEST(DenseCloudData, NoBandsAndNoVolumesLoad) {
    DenseCloudBuilder empty;
    empty.resolution = 1;
    std::istringstream in(bytesOf(empty));
    DenseCloudBuilder loaded = savedBuilder();
    ASSERT_TRUE(loaded.readData(in));
    EXPECT_TRUE(loaded.bands.empty());
    EXPECT_TRUE(loaded.cameraVolumes.empty());
}

}  // namespace
}  // namespace quarvel
