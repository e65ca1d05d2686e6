#include "core/file_utils.h"
#include "core/progress.h"
#include "core/text_format.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/meta_data.h"
#include "document/sensor.h"
#include "document_fixture.h"
#include "image/formats/image_format.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quarvel {
namespace {

any_image smallImage() {
    any_image image;
    image.allocate(64, 48, 3, kDataTypeUInt8);
    for (size_t y = 0; y < 48; ++y) {
        for (size_t x = 0; x < 192; ++x) image.row(y)[x] = static_cast<uint8_t>(x ^ y);
    }
    image.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    return image;
}

std::string writePhoto(const test::TempDir& dir, const std::string& name) {
    MetadataMap tags;
    tags[MetaTag::Make] = Variant("Canon");
    tags[MetaTag::Model] = Variant("EOS 5D");
    tags[MetaTag::Orientation] = Variant(std::vector<unsigned short>{6});
    tags[MetaTag::FocalLength] = Variant(24.0);
    tags[MetaTag::FocalPlaneXResolution] = Variant(3200.0);  // pixels per centimetre
    tags[MetaTag::FocalPlaneYResolution] = Variant(3200.0);
    tags[MetaTag::FocalPlaneResolutionUnit] = Variant(std::vector<unsigned short>{3});
    tags[MetaTag::LensModel] = Variant("EF24mm");
    const std::string path = dir.file(name);
    EXPECT_TRUE(saveImage(path, smallImage(), tags));
    return path;
}

TEST(Photo, OpenReadsHeaderTagsAndFileInfo) {
    test::TempDir dir;
    const std::string path = writePhoto(dir, "IMG_0001.JPG");
    Photo photo;
    MetaData earlier;
    earlier.setValue("Exif/LensModel", "kept");
    photo.setMeta(earlier);
    ASSERT_TRUE(photo.open(path, 0, ImageInfo(), FileInfo()));

    FileInfo info;
    ASSERT_TRUE(fileInfo(path, info));
    const MetaData meta = photo.metaData();
    EXPECT_EQ(meta.value("Exif/Make"), "Canon");
    EXPECT_EQ(meta.value("System/FileSize"), std::to_string(info.size));
    EXPECT_EQ(meta.value("System/FileModifyDate"), formatDateTime(info.modified));
    EXPECT_EQ(meta.value("Exif/LensModel"), "kept");  // the short read leaves it alone
    EXPECT_EQ(photo.imageWidth(), 64);
    EXPECT_EQ(photo.imageHeight(), 48);
    EXPECT_EQ(photo.orientation(), 6);
    EXPECT_TRUE(photo.hasFocalLength());
    EXPECT_DOUBLE_EQ(photo.focalLength(), 24);
    EXPECT_NEAR(photo.pixelSize().first, 0.003125, 1e-12);
    EXPECT_NEAR(photo.calibration().f, 24 * 320, 1e-3);
    EXPECT_EQ(photo.defaultLabel(), "IMG_0001.JPG");
    photo.layer_index = 1;
    EXPECT_EQ(photo.defaultLabel(), "IMG_0001.JPG [2]");

    // The sensor of such a photo starts from the focal length and pixel size of its tags.
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    Sensor::Record record;
    record.width = static_cast<uint64_t>(photo.imageWidth());
    record.height = static_cast<uint64_t>(photo.imageHeight());
    record.focal_length = photo.focalLength();
    record.pixel_width = photo.pixelSize().first;
    record.pixel_height = photo.pixelSize().second;
    sensor->setRecord(record);
    EXPECT_TRUE(sensor->isPrecalibrated());
    EXPECT_NEAR(sensor->initialCalibration().f, 24 * 320, 1e-6);
}

TEST(Photo, MissingFile) {
    test::TempDir dir;
    Photo photo;
    EXPECT_FALSE(photo.open(dir.file("none.jpg"), 2, ImageInfo(), FileInfo()));
    EXPECT_EQ(photo.layer_index, 2);
    EXPECT_NE(photo.path.find("none.jpg"), std::string::npos);
    const ImageInfo info = photo.readImageInfo();
    EXPECT_EQ(info.width, 0u);
    EXPECT_EQ(info.data_type, 0);
    for (int k = 0; k < ChannelRoles::kRoleCount; ++k) EXPECT_EQ(info.roles[k], -1);
    EXPECT_TRUE(photo.imageTags().empty());
    EXPECT_EQ(photo.orientation(), 0);
    EXPECT_FALSE(photo.metaData().contains("System/FileSize"));
}

TEST(Photo, DecodesFromFileOrMemory) {
    test::TempDir dir;
    Photo photo;
    ASSERT_TRUE(photo.open(writePhoto(dir, "a.jpg"), 0, ImageInfo(), FileInfo()));
    const ProgressCallback progress;
    const any_image decoded = photo.image(ChannelLayout(), 0, progress);
    EXPECT_EQ(decoded.width, 64u);
    EXPECT_EQ(decoded.height, 48u);
    EXPECT_EQ(decoded.channels, 3);
    const any_image preview = photo.previewImage(ChannelLayout(), 0, progress);
    EXPECT_GT(preview.width, 0u);
    EXPECT_LE(preview.width, 64u);

    typed_image<unsigned char> small(5, 4, 1);
    for (size_t y = 0; y < 4; ++y) {
        for (size_t x = 0; x < 5; ++x) small.row(y)[x] = static_cast<unsigned char>(10 * x + y);
    }
    photo.layer_index = 3;  // memory images ignore the layer
    photo.setImage(small);
    const any_image from_memory = photo.image(ChannelLayout(), 0, progress);
    ASSERT_EQ(from_memory.width, 5u);
    EXPECT_EQ(from_memory.data[from_memory.stride * 2 + 3], 32);
    photo.layer_index = 0;
    photo.setImage(typed_image<unsigned char>());
    EXPECT_TRUE(photo.image_data.empty());
    EXPECT_EQ(photo.image(ChannelLayout(), 0, progress).width, 64u);

    Photo missing;
    missing.setPath(dir.file("gone.jpg"));
    EXPECT_EQ(missing.image(ChannelLayout(), 0, progress).data, nullptr);
}

TEST(Photo, PathsAndClones) {
    Photo photo;
    photo.setPath("C:\\photos\\a.jpg");
    EXPECT_EQ(photo.path, "C:/photos/a.jpg");
    EXPECT_EQ(photo.defaultLabel(), "a.jpg");
    MetaData meta;
    meta.setValue("Exif/Make", "DJI");
    photo.setMeta(meta);
    auto copy = photo.clone();
    FileInfo info;
    info.size = 42;
    copy->setFileInfo(info);
    EXPECT_EQ(copy->metaData().value("System/FileSize"), "42");
    EXPECT_FALSE(photo.metaData().contains("System/FileSize"));
    EXPECT_EQ(photo.metaData().value("Exif/Make"), "DJI");
}

TEST(Sensor, DefaultCalibrationFromNominalValues) {
    struct Case {
        const char* name;
        int type;
        uint64_t width, height;
        double focal, pixel_w, pixel_h;
        bool film;
        double f, b1;
        bool precalibrated;
    };
    const Case cases[] = {
        {"no focal length",
         1,
         6000,
         4000,
         0,
         0,
         0,
         false,
         50 * std::sqrt(52000000.0 / 1872),
         0,
         false},
        {"focal and pixel size", 1, 6000, 4000, 24, 0.004, 0.004, false, 6000, 0, true},
        {"rectangular pixels", 2, 6000, 4000, 24, 0.005, 0.004, false, 6000, -1200, true},
        {"empty sensor", 1, 0, 0, 0, 0, 0, false, 50, 0, false},
        {"film", 1, 6000, 4000, 152.4, 0, 0, true, 152.4, 0, false},
        {"overflowing pixel size",
         1,
         6000,
         4000,
         24,
         1e-320,
         1e-320,
         false,
         50 * std::sqrt(52000000.0 / 1872),
         0,
         true},
        {"spherical", 4, 6000, 3000, 0, 0, 0, false, 6000 / (2 * M_PI), 0, true},
        {"transverse cylindrical", 7, 6000, 3000, 0, 0, 0, false, 3000 / (2 * M_PI), 0, true},
    };
    auto chunk = Chunk::create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sensor = chunk->addSensor();
        Sensor::Record r;
        r.type = c.type;
        r.width = c.width;
        r.height = c.height;
        r.focal_length = c.focal;
        r.pixel_width = c.pixel_w;
        r.pixel_height = c.pixel_h;
        r.film = c.film;
        sensor->setRecord(r);
        const Calibration calib = sensor->initialCalibration();
        EXPECT_EQ(calib.type, c.type);
        EXPECT_NEAR(calib.f, c.f, 1e-6 * c.f);
        EXPECT_NEAR(calib.b1, c.b1, 1e-9);
        EXPECT_TRUE(calib.isFinite());
        EXPECT_EQ(sensor->isPrecalibrated(), c.precalibrated);
    }
}

TEST(Sensor, UserCalibrationOfTheSensorTypeOnly) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    Sensor::Record r;
    r.width = 4000;
    r.height = 3000;
    sensor->setRecord(r);
    Calibration user(kCameraFrame, 4000, 3000);
    user.f = 3210;
    sensor->setUserCalibration(user);
    EXPECT_TRUE(sensor->hasUserCalibration());
    EXPECT_EQ(sensor->initialCalibration().f, 3210);
    r.type = 2;
    sensor->setRecord(r);
    EXPECT_NE(sensor->initialCalibration().f, 3210);  // another type: ignored, not cleared
    EXPECT_TRUE(sensor->hasUserCalibration());
    sensor->resetUserCalibration();
    EXPECT_FALSE(sensor->hasUserCalibration());
}

// A multispectral camera's tags set up its sensor's radiometry: black level and vignetting.
TEST(Sensor, RadiometryFromPhotoTags) {
    MetaData meta;
    meta.setValue("File/ImageWidth", "1280");
    meta.setValue("File/ImageHeight", "960");
    MetadataMap tags;
    tags[MetaTag::BlackLevel] = Variant(std::vector<unsigned short>{4800, 4800, 4801, 4803});
    meta.readImageMeta(tags, false);
    meta.setValue("Pix4D/VignettingPolynomial", "0;2e-7");

    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    test::ChangeLog log;
    sensor->setBlackLevel({parseDouble(meta.value("Exif/BlackLevel"))});
    sensor->setVignetting(meta.vignetting());
    sensor->setRollingShutterEnabled(true);
    sensor->setRollingShutterEnabled(true);  // unchanged: no announcement
    sensor->resetVignetting();
    sensor->resetVignetting();  // nothing left: no announcement
    sensor->setVignetting(meta.vignetting());
    EXPECT_EQ(log.flagsOf(sensor.get()), (std::vector<int>{0x1000, 0x400, 0x100, 0x400, 0x400}));

    EXPECT_EQ(sensor->blackLevel(), std::vector<double>{4801});
    EXPECT_TRUE(sensor->hasVignetting());
    auto copy = chunk->addSensor();
    copy->copyFrom(*sensor);
    EXPECT_TRUE(copy->rollingShutterEnabled());
    EXPECT_EQ(copy->blackLevel(), std::vector<double>{4801});
    EXPECT_EQ(copy->vignetting().channels.size(), 1u);
    sensor->resetBlackLevel();
    EXPECT_FALSE(sensor->hasBlackLevel());
    EXPECT_TRUE(copy->hasBlackLevel());
}

}  // namespace
}  // namespace quarvel
