#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/text_format.h"
#include "core/utf8_fstream.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/sensor.h"
#include "document/sensor_lookup.h"
#include "image/formats/image_format.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// What a camera writes: make, model, focal length and focal-plane resolution (pixels per cm),
// plus an optional XMP packet.
struct Shot {
    std::string model = "EOS 5D";
    double focal = 24;
    double resolution = 2000;  // per cm: 5 micrometre pixels
    size_t width = 64;
    size_t height = 48;
    int channels = 3;
    std::string xmp;
};

std::string xmpPacket(const std::string& properties) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:Camera='http://pix4d.com/camera/1.0/'"
           " xmlns:MicaSense='http://micasense.com/MicaSense/1.0/' " +
           properties + "/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

std::string writeShot(const test::TempDir& dir, const std::string& name, const Shot& shot) {
    any_image image;
    image.allocate(shot.width, shot.height, shot.channels, kDataTypeUInt8);
    for (size_t y = 0; y < shot.height; ++y) {
        for (size_t x = 0; x < shot.width * shot.channels; ++x)
            image.row(y)[x] = static_cast<uint8_t>((x * 3 + y * 5) % 251);
    }
    image.setChannelLayout(
        ChannelLayout(shot.channels == 3 ? ChannelLayout::RGB : ChannelLayout::Gray));
    MetadataMap tags;
    tags[MetaTag::Make] = Variant("Canon");
    tags[MetaTag::Model] = Variant(shot.model);
    if (shot.focal > 0) tags[MetaTag::FocalLength] = Variant(shot.focal);
    if (shot.resolution > 0) {
        tags[MetaTag::FocalPlaneXResolution] = Variant(shot.resolution);
        tags[MetaTag::FocalPlaneYResolution] = Variant(shot.resolution);
        tags[MetaTag::FocalPlaneResolutionUnit] = Variant(std::vector<unsigned short>{3});
    }
    if (!shot.xmp.empty())
        tags[MetaTag::XMLPacket] =
            Variant(std::vector<unsigned char>(shot.xmp.begin(), shot.xmp.end()));
    const std::string path = dir.file(name);
    EXPECT_TRUE(saveImage(path, image, tags));
    return path;
}

ImageInfo headerOf(const std::string& path) {
    utf8::ifstream stream(path, std::ios::in | std::ios::binary);
    ImageInfo info;
    EXPECT_TRUE(readImageInfo(stream, 0, 0, info));
    return info;
}

TEST(SensorLookup, PhotosOfOneCameraShareASensor) {
    test::TempDir dir;
    auto chunk = Chunk::create();
    SensorLookup lookup;
    lookup.init(chunk);
    Shot shot;
    const auto a = lookup.sensor(headerOf(writeShot(dir, "a.jpg", shot)));
    const auto b = lookup.sensor(headerOf(writeShot(dir, "b.jpg", shot)));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->label(), "EOS 5D (24mm)");
    EXPECT_EQ(a->width(), 64u);
    EXPECT_EQ(a->height(), 48u);
    EXPECT_DOUBLE_EQ(a->focalLength(), 24);
    EXPECT_DOUBLE_EQ(a->pixelWidth(), 0.005);
    EXPECT_EQ(a->bands().size(), 3u);
    EXPECT_EQ(a->bands()[2].label, "Blue");
    EXPECT_TRUE(a->isPrecalibrated());

    Shot zoomed = shot;
    zoomed.focal = 4.5;
    const auto c = lookup.sensor(headerOf(writeShot(dir, "c.jpg", zoomed)));
    EXPECT_NE(c, a);
    EXPECT_EQ(c->label(), "EOS 5D (4.5mm)");

    Shot portrait = shot;
    std::swap(portrait.width, portrait.height);
    const ImageInfo portrait_header = headerOf(writeShot(dir, "d.jpg", portrait));
    auto portrait_key = SensorLookup::keyForImages({portrait_header});
    auto landscape_key = SensorLookup::keyForImages({headerOf(dir.file("a.jpg"))});
    EXPECT_FALSE(portrait_key == landscape_key);
    portrait_key.ignoreOrientation();
    EXPECT_TRUE(portrait_key == landscape_key);
    EXPECT_NE(lookup.sensor(portrait_header), a);
    EXPECT_EQ(chunk->sensorCount(0), 3u);

    // Nothing known about the camera: the sensor is "unknown"; a labelled one keeps its label.
    Shot bare;
    bare.model.clear();
    bare.focal = 0;
    bare.resolution = 0;
    const auto unknown = lookup.sensor(headerOf(writeShot(dir, "e.jpg", bare)));
    EXPECT_EQ(unknown->label(), "unknown");
    unknown->setLabel("mine");
    SensorLookup::applyPlaneKey(*unknown, SensorLookup::PlaneKey(), "x");
    EXPECT_EQ(unknown->label(), "mine");
}

TEST(SensorLookup, LabelsOfPlaneKeys) {
    struct Case {
        const char* model;
        const char* extra;
        double focal;
        const char* label;
    };
    const Case cases[] = {
        {"ABC", "Blue", 5.5, "ABC, Blue (5.5mm)"},
        {"ABC", "", 24.0, "ABC (24mm)"},
        {"", "NIR", 0, "NIR"},
        {"", "", 8.8, "8.8mm"},
        {"", "", 0, ""},
    };
    for (const Case& c : cases) {
        SensorLookup::PlaneKey key;
        key.model = c.model;
        key.focal_length = c.focal;
        EXPECT_EQ(SensorLookup::sensorLabel(key, c.extra), c.label);
    }
}

TEST(SensorLookup, MultispectralCaptureFormsARig) {
    test::TempDir dir;
    const char* bands[] = {"Blue", "Green", "Red", "RedEdge", "NIR"};
    std::vector<ImageInfo> headers;
    for (int i = 0; i < 5; ++i) {
        Shot band;
        band.model = "ABC";
        band.focal = 5.5;
        band.channels = 1;
        band.xmp = xmpPacket(std::string("Camera:BandName='") + bands[i] + "'");
        headers.push_back(headerOf(writeShot(dir, "IMG_0001_" + std::to_string(i) + ".jpg", band)));
    }
    auto chunk = Chunk::create();
    SensorLookup lookup;
    lookup.init(chunk);
    const auto rig = lookup.sensors(headers);
    ASSERT_EQ(rig.size(), 5u);
    EXPECT_TRUE(rig[0]->isMaster());
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig[i]->layerIndex(), i);
        ASSERT_EQ(rig[i]->bands().size(), 1u);
        EXPECT_EQ(rig[i]->bands()[0].label, bands[i]);
        EXPECT_EQ(rig[i]->label(), std::string("ABC, ") + bands[i] + " (5.5mm)");
        if (i == 0) continue;
        EXPECT_EQ(rig[i]->masterKey(), rig[0]->key());
        EXPECT_FALSE(rig[i]->planeRotationFixed());
        EXPECT_FALSE(rig[i]->hasPlaneRotation());
        EXPECT_TRUE(rig[i]->hasPlaneLocation());
        EXPECT_TRUE(rig[i]->planeLocationFixed());
        EXPECT_EQ(rig[i]->planeLocation(), vector3<double>());
    }
    // The next capture of the same camera reuses the rig.
    EXPECT_EQ(lookup.sensors(headers), rig);
    EXPECT_EQ(chunk->sensorCount(0), 5u);
}

TEST(SensorLookup, StereoCameraLensesGetTheirOwnSensors) {
    test::TempDir dir;
    Shot shot;
    shot.model = "FinePix REAL 3D W3";
    shot.focal = 6.3;
    const ImageInfo header = headerOf(writeShot(dir, "DSCF0001.JPG", shot));
    auto chunk = Chunk::create();
    SensorLookup lookup;
    lookup.init(chunk);
    std::shared_ptr<Sensor> lens[2];
    for (int n = 1; n <= 2; ++n) {
        ImageInfo image = header;
        image.metadata[MetaTag::MPIndividualNum] = Variant(std::vector<uint32_t>{uint32_t(n)});
        lens[n - 1] = lookup.sensor(image);
    }
    ASSERT_NE(lens[0], lens[1]);
    EXPECT_EQ(lens[0]->label(), "FinePix REAL 3D W3 L (6.3mm)");
    EXPECT_EQ(lens[1]->label(), "FinePix REAL 3D W3 R (6.3mm)");
    EXPECT_TRUE(lens[0]->hasUserCalibration());
    EXPECT_GT(lens[0]->userCalibration().f, 0);
}

MetaData metaOf(const std::map<std::string, std::string>& values) {
    MetaData meta;
    for (const auto& v : values) meta.setValue(v.first, v.second);
    return meta;
}

TEST(SensorLookup, VendorTagsInitialiseTheSensor) {
    auto chunk = Chunk::create();
    SensorLookup lookup;
    lookup.load_xmp_calibration = true;

    auto pix4d = chunk->addSensor();
    lookup.initSensor(*pix4d,
                      metaOf({{"File/ImageWidth", "4000"},
                              {"File/ImageHeight", "3000"},
                              {"Exif/FocalPlaneXResolution", "416.6666666666667"},
                              {"Exif/FocalPlaneYResolution", "416.6666666666667"},
                              {"Pix4D/PrincipalPoint", "4.8,3.6"},
                              {"Pix4D/PerspectiveFocalLength", "8.8"},
                              {"Pix4D/PerspectiveDistortion", "0,0,0,0,0"},
                              {"Pix4D/SensorModel", "65535,100,0"}}),
                      "");
    EXPECT_EQ(pix4d->sensorType(), 1);
    ASSERT_TRUE(pix4d->hasUserCalibration());
    EXPECT_NEAR(pix4d->userCalibration().f, 8.8 / 0.0024, 1e-3);
    EXPECT_EQ(pix4d->sensitivity(), std::vector<double>{100});
    EXPECT_EQ(pix4d->blackLevel(), std::vector<double>{100});

    auto micasense = chunk->addSensor();
    lookup.initSensor(*micasense,
                      metaOf({{"MicaSense/RadiometricCalibration", "0.0004,1e-6,5e-5"},
                              {"Exif/FNumber", "2.8"},
                              {"Exif/BlackLevel", "4800"}}),
                      "");
    ASSERT_EQ(micasense->sensitivity().size(), 1u);
    EXPECT_NEAR(micasense->sensitivity()[0], 2.8 * 2.8 / 0.0004, 1e-9);
    EXPECT_EQ(micasense->blackLevel(), std::vector<double>{4800});

    // Antenna tags are read only when asked; the pixel size and focal length tags always fill
    // missing values.
    const MetaData castral = metaOf({{"C-Astral/C3P_GpsInsOffset_X", "0.1"},
                                     {"C-Astral/C3P_GpsInsOffset_Z", "-0.25"},
                                     {"C-Astral/C3P_PixelSize", "0.0039"},
                                     {"C-Astral/C3P_FocalLength", "15"}});
    auto off = chunk->addSensor();
    lookup.initSensor(*off, castral, "");
    EXPECT_EQ(off->antenna().reference_location, vector3<double>());
    EXPECT_DOUBLE_EQ(off->pixelWidth(), 0.0039);
    EXPECT_DOUBLE_EQ(off->focalLength(), 15);
    lookup.load_xmp_antenna = true;
    auto on = chunk->addSensor();
    lookup.initSensor(*on, castral, "");
    EXPECT_EQ(on->antenna().reference_location, vector3<double>(0.1, 0, -0.25));
    EXPECT_EQ(on->antenna().location_accuracy, Sensor::Antenna().location_accuracy);
}

// Missing, zero, overflowing or lying values are skipped: nothing infinite or NaN reaches a
// sensor.
TEST(SensorLookup, LyingTagsNeverStoreInfinities) {
    const std::map<std::string, std::string> cases[] = {
        {{"MicaSense/RadiometricCalibration", "1e-320,0,0"}, {"Exif/FNumber", "2.8"}},
        {{"MicaSense/RadiometricCalibration", "0.0004,0,0"}, {"Exif/FNumber", "1e400"}},
        {{"Pix4D/SensorModel", "inf,nan,0"}},
        {{"Exif/BlackLevel", "1e999"}, {"Pix4D/BlackCurrent", "nan"}},
        {{"Exif/FocalPlaneXResolution", "1e-320"},
         {"Exif/FocalPlaneYResolution", "1e-320"},
         {"Exif/FocalLength", "1e999"},
         {"File/ImageWidth", "4000"},
         {"File/ImageHeight", "3000"}},
        {{"Pix4D/PrincipalPoint", "4.8,3.6"},
         {"Pix4D/PerspectiveFocalLength", "8.8"},
         {"File/ImageWidth", "4000"},
         {"File/ImageHeight", "3000"}},  // no pixel size to convert millimetres
        {{"C-Astral/C3P_PixelSize", "-1"}, {"C-Astral/C3P_FocalLength", "nan"}},
        {{"File/ImageWidth", "-5"}, {"File/ImageHeight", "99999999999999999999"}},
    };
    auto chunk = Chunk::create();
    SensorLookup lookup;
    lookup.load_xmp_calibration = true;
    lookup.load_xmp_antenna = true;
    int index = 0;
    for (const auto& values : cases) {
        SCOPED_TRACE(index++);
        auto sensor = chunk->addSensor();
        lookup.initSensor(*sensor, metaOf(values), "");
        for (double v : sensor->sensitivity()) EXPECT_TRUE(std::isfinite(v) && v != 0);
        for (double v : sensor->blackLevel()) EXPECT_TRUE(std::isfinite(v) && v != 0);
        EXPECT_TRUE(std::isfinite(sensor->focalLength()));
        EXPECT_TRUE(std::isfinite(sensor->pixelWidth()));
        EXPECT_GE(sensor->pixelWidth(), 0);
        EXPECT_TRUE(std::isfinite(sensor->pixelHeight()));
        EXPECT_LE(sensor->height(), uint64_t(1) << 31);
        if (sensor->hasUserCalibration()) {
            EXPECT_TRUE(sensor->userCalibration().isFinite());
        }
        EXPECT_TRUE(sensor->calibration().isFinite());
    }
}

// Photos whose Exif says zero or nonsense still become cameras with sensors; what cannot be used
// is left unset.
TEST(SensorLookup, PhotosWithZeroOrLyingExif) {
    test::TempDir dir;
    Shot zeros;
    zeros.focal = 0;
    zeros.resolution = 0;
    zeros.xmp = xmpPacket(
        "Camera:PrincipalPoint='4.8,3.6' Camera:PerspectiveFocalLength='8.8' "
        "MicaSense:RadiometricCalibration='0,0,0' Camera:BlackCurrent='nan'");
    Shot tiny = zeros;
    tiny.model = "tiny";
    tiny.focal = 1e-300;
    tiny.resolution = 1e-300;
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    SensorLookup lookup;
    lookup.load_xmp_calibration = true;
    lookup.init(chunk);
    for (const Shot& shot : {zeros, tiny}) {
        SCOPED_TRACE(shot.model);
        const std::string path = writeShot(dir, shot.model + ".jpg", shot);
        auto base = chunk->addCamera();
        base->setSensor(lookup.sensor(headerOf(path)));
        auto camera = frame->camera(base->key());
        ASSERT_TRUE(camera->open(path, 0));
        auto sensor = base->sensor();
        ASSERT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->width(), 64u);
        EXPECT_TRUE(std::isfinite(sensor->focalLength()));
        EXPECT_TRUE(std::isfinite(sensor->pixelWidth()));
        EXPECT_FALSE(sensor->hasUserCalibration());
        EXPECT_FALSE(sensor->hasSensitivity());
        EXPECT_FALSE(sensor->hasBlackLevel());
        EXPECT_TRUE(sensor->calibration().isFinite());
        EXPECT_GT(sensor->calibration().f, 0);
        const Vignetting v = camera->radiometricCorrection(255);
        for (const auto& c : v.channels) EXPECT_TRUE(std::isfinite(c.c0) && std::isfinite(c.d0));
    }
}

TEST(CameraOpen, AttachesThePhotoAndInitialisesAnEmptySensor) {
    test::TempDir dir;
    Shot shot;
    shot.xmp = xmpPacket("Camera:BlackCurrent='64'");
    const std::string path = writeShot(dir, "IMG_0042.JPG", shot);
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto base = chunk->addCamera();
    auto sensor = chunk->addSensor();
    base->setSensor(sensor);
    auto camera = frame->camera(base->key());

    EXPECT_FALSE(camera->open(dir.file("missing.jpg"), 0));
    EXPECT_EQ(camera->photo(), nullptr);
    EXPECT_TRUE(base->label().empty());

    ASSERT_TRUE(camera->open(path, 0));
    ASSERT_NE(camera->photo(), nullptr);
    EXPECT_EQ(camera->photo()->metaData().value("Exif/Model"), "EOS 5D");
    EXPECT_EQ(base->label(), "IMG_0042.JPG");
    EXPECT_EQ(sensor->width(), 64u);
    EXPECT_EQ(sensor->label(), "EOS 5D (24mm)");
    EXPECT_EQ(sensor->bands().size(), 3u);
    EXPECT_EQ(sensor->blackLevel(), std::vector<double>{64});

    // A sensor that has a size is left alone; a labelled camera keeps its label.
    base->setLabel("kept");
    sensor->setLabel("body");
    Shot other = shot;
    other.focal = 50;
    ASSERT_TRUE(camera->open(writeShot(dir, "IMG_0043.JPG", other), 0));
    EXPECT_DOUBLE_EQ(sensor->focalLength(), 24);
    EXPECT_EQ(base->label(), "kept");

    // A truncated file has no header to read.
    const std::string broken = dir.file("broken.jpg");
    {
        std::string bytes;
        utf8::ifstream in(path, std::ios::in | std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        utf8::ofstream out(broken, std::ios::out | std::ios::binary, 0);
        out.write(bytes.data(), 20);
    }
    EXPECT_FALSE(camera->open(broken, 0));
    EXPECT_NE(camera->photo()->path.find("IMG_0043"), std::string::npos);
}

TEST(SensorLookup, InitRegistersTheChunksRigs) {
    test::TempDir dir;
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    SensorLookup first;
    first.init(chunk);
    const std::string path = writeShot(dir, "a.jpg", Shot());
    const ImageInfo header = headerOf(path);
    auto base = chunk->addCamera();
    base->setSensor(first.sensor(header));
    ASSERT_TRUE(frame->camera(base->key())->open(path, 0));
    auto bare = chunk->addCamera();  // no photo: registers under the empty key
    bare->setSensor(chunk->addSensor());

    SensorLookup second;
    second.init(chunk);
    EXPECT_EQ(second.sensor(header), base->sensor());
    EXPECT_EQ(second.find(SensorLookup::SensorKey()).size(), 1u);
    EXPECT_EQ(SensorLookup::keyForCamera(*frame->camera(bare->key())).planes.size(), 0u);
    EXPECT_EQ(chunk->sensorCount(0), 2u);
}

}  // namespace
}  // namespace quarvel
