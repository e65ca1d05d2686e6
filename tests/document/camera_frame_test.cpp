#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "document/band.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/meta_data.h"
#include "document/raster/encoded_images.h"
#include "document/raster/masks.h"
#include "document/raster/thumbnail.h"
#include "document/sensor.h"
#include "image/formats/image_format.h"
#include "image/formats/image_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// Records the frame-object notifications while it lives.
struct FrameLog {
    FrameLog() { FrameObject::modifiedSignal().connect(this, &FrameLog::onModified); }
    ~FrameLog() { FrameObject::modifiedSignal().disconnect(this); }
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;
    void onModified(FrameObject* object, int flags) { entries.emplace_back(object, flags); }
    std::vector<int> flagsOf(const FrameObject* object) const {
        std::vector<int> out;
        for (const auto& e : entries)
            if (e.first == object) out.push_back(e.second);
        return out;
    }
    std::vector<std::pair<FrameObject*, int>> entries;
};

std::string writeJpeg(const test::TempDir& dir,
                      const std::string& name,
                      size_t width,
                      size_t height,
                      int channels,
                      const MetadataMap& tags = MetadataMap()) {
    any_image image;
    image.allocate(width, height, channels, kDataTypeUInt8);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width * channels; ++x) image.row(y)[x] = 100;
    }
    image.setChannelLayout(ChannelLayout(channels == 3 ? ChannelLayout::RGB : ChannelLayout::Gray));
    const std::string path = dir.file(name);
    EXPECT_TRUE(saveImage(path, image, tags));
    return path;
}

struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::shared_ptr<CameraBase> base = chunk->addCamera();
    std::shared_ptr<Camera> camera;

    Scene() {
        base->setSensor(sensor);
        camera = frame->camera(base->key());
    }
    void sized(uint64_t width, uint64_t height) { sensor->setResolution(width, height); }
};

TEST(CameraImage, PixelsAreCheckedAgainstTheImageSize) {
    test::TempDir dir;
    const std::string path = writeJpeg(dir, "a.jpg", 64, 48, 3);
    Scene s;
    const ProgressCallback progress;
    EXPECT_EQ(s.camera->image(255, progress).data, nullptr);  // no photo yet
    EXPECT_EQ(s.camera->image8(ChannelLayout(ChannelLayout::RGB), true, progress).data, nullptr);
    EXPECT_THROW(
        {
            ChannelLayout layout;
            int type;
            s.camera->photoChannelLayout(layout, type);
        },
        null_photo);

    ASSERT_TRUE(s.camera->open(path, 0));
    EXPECT_EQ(s.camera->imageWidth(), 64u);  // the empty sensor took the photo's size
    any_image image = s.camera->image(255, progress);
    ASSERT_NE(image.data, nullptr);
    EXPECT_EQ(image.width, 64u);
    EXPECT_EQ(image.channels, 3);
    const typed_image<unsigned char> rgb =
        s.camera->image8(ChannelLayout(ChannelLayout::RGB), true, progress);
    EXPECT_EQ(rgb.width, 64u);
    EXPECT_EQ(rgb.channels, 3);

    s.sized(65, 48);  // one pixel off
    try {
        s.camera->image(0, progress);
        FAIL();
    } catch (const image_size_mismatch& e) {
        EXPECT_EQ(std::string(e.what()), "Image size mismatch: " + s.camera->photo()->path);
    }
    // A film sensor compares with the photo's own size.
    s.sensor->setFilm(true);
    EXPECT_EQ(s.camera->imageWidth(), 64u);
    EXPECT_NE(s.camera->image(0, progress).data, nullptr);

    // A photo whose file went missing.
    auto gone = std::make_shared<Photo>();
    gone->setPath(dir.file("gone.jpg"));
    s.camera->setPhoto(gone);
    EXPECT_THROW(s.camera->image(0, progress), file_io_error);
    try {
        ChannelLayout layout;
        int type;
        s.camera->photoChannelLayout(layout, type);
        FAIL();
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Can't open image: ", 0), 0u);
    }

    // Correction needs a sensor; loading without one does not.
    s.camera->setPhoto(std::make_shared<Photo>(*s.frame->camera(s.base->key())->photo()));
    Scene bare;
    bare.base->setSensor(nullptr);
    auto photo = std::make_shared<Photo>();
    ASSERT_TRUE(photo->open(path, 0, ImageInfo(), FileInfo()));
    bare.camera->setPhoto(photo);
    EXPECT_NE(bare.camera->image(0, progress).data, nullptr);
    EXPECT_THROW(bare.camera->image(1, progress), null_sensor);
}

TEST(CameraImage, ChannelLayoutOfThePhoto) {
    test::TempDir dir;
    Scene s;
    ASSERT_TRUE(s.camera->open(writeJpeg(dir, "rgb.jpg", 16, 8, 3), 0));
    ChannelLayout layout;
    int type = 0;
    s.camera->photoChannelLayout(layout, type);
    EXPECT_EQ(layout, ChannelLayout(ChannelLayout::RGB));
    EXPECT_EQ(type, kDataTypeUInt8);
    s.sensor->setNormalizeSensitivity(true);
    s.sensor->setNormalizeToFloat(true);
    s.camera->photoChannelLayout(layout, type);
    EXPECT_EQ(type, kDataTypeFloat32);

    const std::string xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
        "xmlns:Camera='http://pix4d.com/camera/1.0/' Camera:BandName='NIR'/></rdf:RDF>"
        "</x:xmpmeta>";
    MetadataMap tags;
    tags[MetaTag::XMLPacket] = Variant(std::vector<unsigned char>(xmp.begin(), xmp.end()));
    Scene nir;
    ASSERT_TRUE(nir.camera->open(writeJpeg(dir, "nir.jpg", 16, 8, 1, tags), 0));
    nir.camera->photoChannelLayout(layout, type);
    EXPECT_EQ(layout.count, 1);
    EXPECT_EQ(layout.roles.nir, 0);
}

TEST(CameraImage, RadiometricCorrection) {
    struct Case {
        const char* name;
        int flags;
        bool normalize, to_float;
        std::vector<double> sensitivity;
        const char* reflectance;  // camera metadata, nullptr for none
        const char *exposure, *f_number, *iso;
        std::vector<double> gains;  // exp(-c0) per channel
        bool float_output;
    };
    const Case cases[] = {
        {"no exposure tags",
         4,
         true,
         true,
         {2, 4},
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         {0.5, 0.25},
         true},
        {"1/100 s at f/4, ISO 200", 4, true, true, {1}, nullptr, "1/100", "4", "200", {800}, true},
        {"reflectance halves without float",
         12,
         true,
         false,
         {},
         "2;0",
         "1/100",
         "4",
         "200",
         {800, 400},
         false},
        {"zero values count as absent", 12, true, true, {0, 0}, "0;0", "0", "0", "0", {1, 1}, true},
        {"lying values are skipped",
         12,
         true,
         true,
         {-1},
         "nan",
         "1e-320",
         "4",
         "1e300",
         {1},
         true},
        {"sensor not normalising", 12, false, true, {2}, "2", "1/100", "4", "200", {}, false},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataMap tags;
        if (c.exposure) tags[MetaTag::ExposureTime] = Variant(std::string(c.exposure));
        Scene s;
        auto photo = std::make_shared<Photo>();
        MetaData meta;
        meta.setValue("File/ImageWidth", "8");
        if (c.exposure) meta.setValue("Exif/ExposureTime", c.exposure);
        if (c.f_number) meta.setValue("Exif/FNumber", c.f_number);
        if (c.iso) meta.setValue("Exif/ISOSpeedRatings", c.iso);
        photo->setMeta(meta);
        s.camera->setPhoto(photo);
        s.sensor->setNormalizeSensitivity(c.normalize);
        s.sensor->setNormalizeToFloat(c.to_float);
        s.sensor->setSensitivity(c.sensitivity);
        if (c.reflectance) {
            auto own = std::make_shared<MetaData>();
            own->setValue("ReflectanceFactor", c.reflectance);
            s.camera->setMeta(own);
        }
        const Vignetting v = s.camera->radiometricCorrection(c.flags);
        ASSERT_EQ(v.channels.size(), c.gains.size());
        for (size_t i = 0; i < c.gains.size(); ++i) {
            EXPECT_TRUE(std::isfinite(v.channels[i].c0));
            EXPECT_NEAR(std::exp(-v.channels[i].c0), c.gains[i], c.gains[i] * 1e-6);
        }
        EXPECT_EQ(v.floatOutput, c.float_output);
    }

    // Vignetting of sensor and camera add up; black levels become offsets.
    Scene s;
    Vignetting sensor_v;
    sensor_v.channels.resize(3);
    sensor_v.channels[0].cx = 1;
    sensor_v.channels[1].cy = 2;
    s.sensor->setVignetting(sensor_v);
    Vignetting own;
    own.channels.resize(1);
    own.channels[0].cx = 0.5f;
    s.camera->setVignetting(own);
    s.sensor->setBlackLevel({16});
    const Vignetting v = s.camera->radiometricCorrection(3);
    ASSERT_EQ(v.channels.size(), 3u);
    EXPECT_FLOAT_EQ(v.channels[0].cx, 1.5f);
    EXPECT_FLOAT_EQ(v.channels[1].cy, 2);
    EXPECT_FLOAT_EQ(v.channels[0].d0, 16);
    EXPECT_FLOAT_EQ(v.channels[1].d0, 0);
    EXPECT_TRUE(s.camera->radiometricCorrection(0).channels.empty());
}

TEST(CameraFrame, SettersNotify) {
    Scene s;
    FrameLog log;
    s.camera->setPhoto(std::make_shared<Photo>());
    s.camera->resetPhoto();
    Vignetting flag_only;
    flag_only.floatOutput = true;
    s.camera->setVignetting(flag_only);
    s.camera->resetVignetting();  // empty list: nothing, the flag stays
    EXPECT_TRUE(s.camera->vignetting().floatOutput);
    s.camera->setVignetting(std::vector<Vignetting::ChannelTransform>(1));
    s.camera->resetVignetting();
    EXPECT_EQ(log.flagsOf(s.camera.get()),
              (std::vector<int>{0x800, 0x800, 0x10000, 0x10000, 0x10000}));
}

TEST(CameraFrame, MasksLiveInTheFramesMasks) {
    Scene s;
    FrameLog log;
    s.camera->setMask(nullptr);
    EXPECT_EQ(s.frame->masks(), nullptr);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(s.camera->maskImage().data, nullptr);

    typed_image<unsigned char> image(4, 3, 1);
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 4; ++x) image.row(y)[x] = x == 0 ? 0 : 255;
    auto mask = std::make_shared<Mask>();
    encodeImageU8(mask->data, image);
    s.camera->setMask(mask);
    ASSERT_NE(s.frame->masks(), nullptr);
    EXPECT_EQ(log.flagsOf(s.camera.get()), std::vector<int>{0x1000});
    const typed_image<unsigned char> decoded = s.camera->maskImage();
    ASSERT_EQ(decoded.width, 4u);
    EXPECT_EQ(decoded.row(1)[0], 0);
    EXPECT_EQ(decoded.row(1)[3], 255);

    // A copy takes a photo clone, a copy of the mask and the own correction.
    auto other = s.chunk->addFrame();
    auto photo = std::make_shared<Photo>();
    photo->setPath("/photos/a.jpg");
    s.camera->setPhoto(photo);
    s.camera->setVignetting(std::vector<Vignetting::ChannelTransform>(2));
    auto copy = other->camera(s.base->key());
    copy->copyFrom(*s.camera);
    ASSERT_NE(copy->photo(), nullptr);
    EXPECT_NE(copy->photo(), photo);
    EXPECT_EQ(copy->photo()->path, "/photos/a.jpg");
    ASSERT_NE(copy->mask(), nullptr);
    EXPECT_NE(copy->mask(), s.camera->mask());
    EXPECT_EQ(copy->mask()->data, mask->data);
    EXPECT_EQ(copy->vignetting().channels.size(), 2u);

    s.camera->removeMask();
    EXPECT_EQ(s.camera->mask(), nullptr);
    EXPECT_NE(copy->mask(), nullptr);
}

TEST(CameraFrame, FiducialsPlaceAFilmScan) {
    Scene s;
    s.sized(1000, 800);
    s.sensor->setFilm(true);
    auto add = [&](double fx, double fy, float px, float py) {
        auto base = s.chunk->addFiducial();
        base->setSensor(s.sensor);
        MarkerBase::Reference r;
        r.location = vector3<double>(fx, fy, 0);
        r.location_set = true;
        base->setReference(r);
        Marker::Projection p;
        p.x = px;
        p.y = py;
        p.valid = true;
        s.frame->marker(base->key())->setProjection(static_cast<uint32_t>(s.camera->key()), p);
    };
    EXPECT_EQ(s.camera->fiducialTransform(), matrix3x3<double>::identityMatrix());
    add(10, 5, 110, 95);
    const matrix3x3<double> one = s.camera->fiducialTransform();
    EXPECT_DOUBLE_EQ(one(0, 2), 100);
    EXPECT_DOUBLE_EQ(one(1, 2), 100);
    EXPECT_FALSE(s.camera->hasFiducialTransform());

    // Film x to the right, film y up; a scan at 2 pixels per film unit, centred at (500, 400).
    s.chunk->removeAllMarkers();
    add(-100, 100, 300, 200);
    add(100, -100, 700, 600);
    add(100, 100, 700, 200);
    EXPECT_TRUE(s.camera->hasFiducialTransform());
    const matrix3x3<double> h = s.camera->fiducialTransform();
    EXPECT_NEAR(h(0, 0), 2, 1e-9);
    EXPECT_NEAR(h(0, 1), 0, 1e-9);
    EXPECT_NEAR(h(0, 2), 500, 1e-9);
    EXPECT_NEAR(h(1, 2), 400, 1e-9);
    EXPECT_EQ(s.camera->cameraTransform().imageTransform(), h);

    Scene bare;
    bare.base->setSensor(nullptr);
    EXPECT_THROW(bare.camera->fiducialTransform(), null_sensor);
    // Without a sensor the chunk-level transform serves.
    EXPECT_EQ(bare.camera->cameraTransform().calibration().f, 0);
}

TEST(CameraFrame, RigMembersAndTheirLayout) {
    test::TempDir dir;
    const std::string xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
        "xmlns:Camera='http://pix4d.com/camera/1.0/' Camera:BandName='NIR'/></rdf:RDF>"
        "</x:xmpmeta>";
    MetadataMap nir_tags;
    nir_tags[MetaTag::XMLPacket] = Variant(std::vector<unsigned char>(xmp.begin(), xmp.end()));
    const std::string rgb = writeJpeg(dir, "rgb.jpg", 16, 8, 3);
    const std::string nir = writeJpeg(dir, "nir.jpg", 16, 8, 1, nir_tags);

    Scene s;
    auto slave_sensor = s.chunk->addSensor();
    slave_sensor->setMaster(s.sensor);
    slave_sensor->setLayerIndex(1);
    auto slave_base = s.chunk->addCamera();
    slave_base->setSensor(slave_sensor);
    auto slave = s.frame->camera(slave_base->key());
    slave->setMaster(s.camera);
    ASSERT_TRUE(s.camera->open(rgb, 0));
    ASSERT_TRUE(slave->open(nir, 0));

    EXPECT_EQ(slave->master(), s.camera);
    EXPECT_EQ(s.camera->master(), s.camera);
    const auto planes = slave->planeCameras();
    ASSERT_EQ(planes.size(), 2u);
    EXPECT_EQ(planes[0], s.camera);
    EXPECT_EQ(planes[1], slave);
    EXPECT_EQ(slave->layerIndices(), (std::set<int>{0, 1}));
    EXPECT_EQ(Camera::planeCameras(s.frame, KeySet{1}).size(), 2u);
    EXPECT_EQ(s.camera->layerPlaneCameras(1), std::vector<std::shared_ptr<Camera>>{slave});

    ChannelLayout layout;
    int type = 0;
    slave->planesChannelLayout(layout, type);
    EXPECT_EQ(layout.count, 4);
    EXPECT_EQ(layout.roles.red, 0);
    EXPECT_EQ(layout.roles.blue, 2);
    EXPECT_EQ(layout.roles.nir, 3);

    // Two cameras on one layer: the later one's layout counts, once.
    slave_sensor->setLayerIndex(0);
    s.camera->planesChannelLayout(layout, type);
    EXPECT_EQ(layout.count, 1);
    EXPECT_EQ(layout.roles.nir, 0);

    // A rig camera without a counterpart in the frame cannot be found there.
    Scene lone;
    EXPECT_EQ(lone.camera->planeCameras().size(), 1u);
}

// The 8-bit view of a multispectral rig shows the chunk's primary channel on the layer that
// holds it: with layers of 3, 1 and 3 bands, channel 4 is the first band of layer 2.
TEST(CameraImage, PrimaryChannelPicksTheBandOfItsLayer) {
    test::TempDir dir;
    auto write = [&](const std::string& name, int channels, const unsigned char* values) {
        any_image image;
        image.allocate(8, 4, channels, kDataTypeUInt8);
        for (size_t y = 0; y < 4; ++y)
            for (size_t x = 0; x < 8; ++x)
                for (int c = 0; c < channels; ++c) image.row(y)[x * channels + c] = values[c];
        image.setChannelLayout(
            ChannelLayout(channels == 3 ? ChannelLayout::RGB : ChannelLayout::Gray));
        const std::string path = dir.file(name);
        EXPECT_TRUE(saveImage(path, image, MetadataMap()));
        return path;
    };
    const unsigned char rgb0[] = {10, 20, 30}, gray1[] = {40}, rgb2[] = {200, 50, 10};
    const std::string paths[] = {
        write("l0.png", 3, rgb0), write("l1.png", 1, gray1), write("l2.png", 3, rgb2)};
    const int band_counts[] = {3, 1, 3};

    Scene s;
    std::shared_ptr<Camera> cameras[3];
    for (int layer = 0; layer < 3; ++layer) {
        auto sensor = layer == 0 ? s.sensor : s.chunk->addSensor();
        if (layer > 0) sensor->setMaster(s.sensor);
        sensor->setLayerIndex(layer);
        sensor->setBands(std::vector<Band>(band_counts[layer]));
        sensor->setResolution(8, 4);
        auto base = layer == 0 ? s.base : s.chunk->addCamera();
        base->setSensor(sensor);
        if (layer > 0) base->setMaster(s.base);
        cameras[layer] = s.frame->camera(base->key());
        ASSERT_TRUE(cameras[layer]->open(paths[layer], 0));
    }
    s.chunk->setPrimaryChannel(4);
    const ProgressCallback progress;
    const typed_image<unsigned char> shown =
        cameras[2]->image8(ChannelLayout(ChannelLayout::Gray), false, progress);
    ASSERT_EQ(shown.width, 8u);
    EXPECT_EQ(shown.row(1)[3], 200);  // the red band alone, not a mix of the three
    const typed_image<unsigned char> other =
        cameras[0]->image8(ChannelLayout(ChannelLayout::Gray), false, progress);
    ASSERT_EQ(other.width, 8u);
    EXPECT_NE(other.row(1)[3], 10);  // converted without a chosen band
}

TEST(Photo, ThumbnailsFitTheLimits) {
    struct Case {
        size_t width, height, thumb_width, thumb_height;
    };
    // The JPEG reader's fast decode gives an eighth of the size, which is then fitted, never
    // enlarged.
    const Case cases[] = {{3072, 2048, 192, 128}, {800, 1600, 96, 192}, {100, 50, 13, 7}};
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Photo photo;
        photo.setPath(writeJpeg(dir, "t.jpg", c.width, c.height, 3));
        const std::shared_ptr<Thumbnail> thumbnail = makeThumbnail(photo, 192, 192);
        ASSERT_NE(thumbnail, nullptr);
        EXPECT_TRUE(thumbnail->loaded);
        EXPECT_TRUE(thumbnail->modified);
        const any_image image = decodeThumbnail(thumbnail->data);
        EXPECT_EQ(image.width, c.thumb_width);
        EXPECT_EQ(image.height, c.thumb_height);
    }
    Photo missing;
    missing.setPath(dir.file("none.jpg"));
    EXPECT_EQ(makeThumbnail(missing, 192, 192), nullptr);
}

}  // namespace
}  // namespace quarvel
