#include "tasks/task_add_photos.h"

#include "core/file_utils.h"
#include "core/progress.h"
#include "crs/coordinate_system.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/meta_data.h"
#include "document/sensor.h"
#include "document/workspace.h"
#include "image/formats/image_format.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {
namespace {

// A small photo as a camera writes it: make, model, focal length and pixel pitch, optionally
// GPS coordinates and an XMP packet with rig properties.
struct Shot {
    std::string model = "EOS 5D";
    double focal = 24;
    size_t width = 32;
    size_t height = 24;
    std::string xmp;
    bool gps = false;
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double exposure = 0;  // seconds; 0 writes no exposure time
};

std::string rigXmp(int band, double wavelength) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:Camera='http://pix4d.com/camera/1.0/'"
           " Camera:RigName='Rig' Camera:RigCameraIndex='" +
           std::to_string(band) + "' Camera:CentralWavelength='" + std::to_string(wavelength) +
           "'/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

std::string writeShot(const test::TempDir& dir, const std::string& name, const Shot& shot) {
    any_image image;
    image.allocate(shot.width, shot.height, 3, kDataTypeUInt8);
    for (size_t y = 0; y < shot.height; ++y)
        for (size_t x = 0; x < shot.width * 3; ++x)
            image.row(y)[x] = static_cast<uint8_t>((x * 7 + y * 3) % 251);
    image.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    MetadataMap tags;
    tags[MetaTag::Make] = Variant("Canon");
    tags[MetaTag::Model] = Variant(shot.model);
    tags[MetaTag::FocalLength] = Variant(shot.focal);
    tags[MetaTag::FocalPlaneXResolution] = Variant(2000.0);
    tags[MetaTag::FocalPlaneYResolution] = Variant(2000.0);
    tags[MetaTag::FocalPlaneResolutionUnit] = Variant(std::vector<unsigned short>{3});
    if (shot.exposure > 0) tags[MetaTag::ExposureTime] = Variant(shot.exposure);
    if (!shot.xmp.empty())
        tags[MetaTag::XMLPacket] =
            Variant(std::vector<unsigned char>(shot.xmp.begin(), shot.xmp.end()));
    if (shot.gps) {
        tags[MetaTag::GPSLatitude] = Variant(std::vector<double>{shot.latitude, 0, 0});
        tags[MetaTag::GPSLatitudeRef] = Variant("N");
        tags[MetaTag::GPSLongitude] = Variant(std::vector<double>{shot.longitude, 0, 0});
        tags[MetaTag::GPSLongitudeRef] = Variant("E");
        tags[MetaTag::GPSAltitude] = Variant(shot.altitude);
    }
    const std::string path = dir.file(name);
    EXPECT_TRUE(saveImage(path, image, tags));
    return path;
}

// Photos IMG_000<capture>_<band + 1>.jpg of a three-band rig, band b with the given wavelength;
// skip names one (capture, band) to leave out, or is (0, 0).
std::vector<std::string> writeRigPhotos(const test::TempDir& dir,
                                        const double wavelengths[3],
                                        std::pair<int, int> skip) {
    std::vector<std::string> paths;
    for (int capture = 1; capture <= 2; ++capture) {
        for (int band = 0; band < 3; ++band) {
            if (std::make_pair(capture, band + 1) == skip) continue;
            Shot shot;
            shot.xmp = rigXmp(band, wavelengths[band]);
            paths.push_back(writeShot(
                dir,
                "IMG_000" + std::to_string(capture) + "_" + std::to_string(band + 1) + ".jpg",
                shot));
        }
    }
    return paths;
}

std::vector<std::string> labels(const Chunk& chunk) {
    std::vector<std::string> out;
    for (const auto& camera : chunk.cameras(0)) out.push_back(camera->label());
    return out;
}

TEST(TaskAddPhotos, CameraLabels) {
    struct Case {
        const char* path;
        int layer;
        bool strip;
        const char* label;
    };
    const Case cases[] = {
        {"/data/IMG_0001.JPG", 0, false, "IMG_0001.JPG"},
        {"/data/IMG_0001.JPG", 0, true, "IMG_0001"},
        {"C:\\photos\\IMG_0001.JPG", 1, true, "IMG_0001 [2]"},
        {"IMG_0007.tif", 2, true, "IMG_0007 [3]"},
        {"noext", 0, true, "noext"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TaskAddPhotos task;
        task.strip_extensions = c.strip;
        EXPECT_EQ(task.cameraLabel(c.path, c.layer), c.label);
    }
}

TEST(TaskAddPhotos, EachPhotoBecomesACameraWithPhotoAndSharedSensor) {
    test::TempDir dir;
    Shot shot;
    TaskAddPhotos task;
    task.filenames = {writeShot(dir, "IMG_10.jpg", shot),
                      writeShot(dir, "IMG_2.jpg", shot),
                      dir.file("missing.jpg")};
    auto chunk = Chunk::create();
    task.runChunk(chunk, ProgressCallback());
    ASSERT_EQ(chunk->cameraCount(0), 2u);
    EXPECT_EQ(chunk->cameraGroupCount(), 0u);
    EXPECT_EQ(chunk->frameCount(), 1u);
    const auto cameras = chunk->cameras(0);
    // Files are examined in natural order within their group.
    EXPECT_EQ(labels(*chunk), (std::vector<std::string>{"IMG_2", "IMG_10"}));
    ASSERT_NE(cameras[0]->sensor(), nullptr);
    EXPECT_EQ(cameras[0]->sensor(), cameras[1]->sensor());
    const auto frame_camera = chunk->frameAt(0)->camera(cameras[0]->key());
    ASSERT_NE(frame_camera, nullptr);
    ASSERT_NE(frame_camera->photo(), nullptr);
    EXPECT_EQ(fileName(frame_camera->photo()->path), "IMG_2.jpg");
}

// A radiometric camera records its sensor's row gradient: each photo's camera gets the
// correction, and a photo without exposure time gets none.
TEST(TaskAddPhotos, RadiometricPhotosCarryTheirVignetting) {
    test::TempDir dir;
    Shot shot;
    shot.exposure = 0.002;
    shot.xmp =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:MicaSense='http://micasense.com/MicaSense/1.0/'>"
        "<MicaSense:RadiometricCalibration><rdf:Seq><rdf:li>0.0004</rdf:li>"
        "<rdf:li>1e-6</rdf:li><rdf:li>5e-5</rdf:li></rdf:Seq>"
        "</MicaSense:RadiometricCalibration></rdf:Description></rdf:RDF></x:xmpmeta>"
        "<?xpacket end='w'?>";
    Shot plain = shot;
    plain.exposure = 0;
    TaskAddPhotos task;
    task.filenames = {writeShot(dir, "A.jpg", shot), writeShot(dir, "B.jpg", plain)};
    auto chunk = Chunk::create();
    task.runChunk(chunk, ProgressCallback());
    ASSERT_EQ(chunk->cameraCount(0), 2u);
    const auto cameras = chunk->cameras(0);
    const auto a = chunk->frameAt(0)->camera(cameras[0]->key());
    const auto b = chunk->frameAt(0)->camera(cameras[1]->key());
    ASSERT_TRUE(a && b);
    ASSERT_NE(a->photo(), nullptr);
    EXPECT_FALSE(a->vignetting().channels.empty());
    EXPECT_TRUE(b->vignetting().channels.empty());
}

TEST(TaskAddPhotos, FileGroupsBecomeCameraGroups) {
    test::TempDir dir;
    Shot shot;
    TaskAddPhotos task;
    task.layout = TaskAddPhotosParams::FlatLayout;
    task.filenames = {writeShot(dir, "b.jpg", shot),
                      writeShot(dir, "c.jpg", shot),
                      writeShot(dir, "d.jpg", shot)};
    task.filegroups = {1, 1};
    auto chunk = Chunk::create();
    task.runChunk(chunk, ProgressCallback());
    EXPECT_EQ(chunk->cameraCount(0), 2u);
    ASSERT_EQ(chunk->cameraGroupCount(), 2u);
    const auto groups = chunk->cameraGroups();
    EXPECT_EQ(groups[0]->label(), "b.jpg");
    EXPECT_EQ(groups[1]->label(), "c.jpg");
    EXPECT_EQ(chunk->cameras(0)[1]->group(), groups[1]);
}

TEST(TaskAddPhotos, RigMetadataMakesMultibandCameras) {
    test::TempDir dir;
    TaskAddPhotos task;
    // Bands 0..2 with wavelengths that order them 2, 0, 1; two captures by file name.
    const double wavelengths[] = {550, 650, 450};
    task.filenames = writeRigPhotos(dir, wavelengths, {0, 0});
    auto chunk = Chunk::create();
    task.runChunk(chunk, ProgressCallback());
    ASSERT_EQ(chunk->cameraCount(0), 6u);
    std::vector<std::shared_ptr<CameraBase>> masters;
    for (const auto& camera : chunk->cameras(0))
        if (!camera->master() || camera->master() == camera) masters.push_back(camera);
    ASSERT_EQ(masters.size(), 2u);
    // The master band is the one of the shortest wavelength (band index 2, file suffix _3).
    EXPECT_EQ(masters[0]->label(), "IMG_0001_3");
    EXPECT_EQ(masters[1]->label(), "IMG_0002_3");
}

TEST(TaskAddPhotos, IncompleteRigCaptureIsLeftOut) {
    test::TempDir dir;
    TaskAddPhotos task;
    task.layout = TaskAddPhotosParams::MultiplaneLayout;
    const double wavelengths[] = {400, 500, 600};
    task.filenames = writeRigPhotos(dir, wavelengths, {2, 2});
    auto chunk = Chunk::create();
    task.runChunk(chunk, ProgressCallback());
    EXPECT_EQ(labels(*chunk), (std::vector<std::string>{"IMG_0001_1", "IMG_0001_2", "IMG_0001_3"}));
}

TEST(TaskAddPhotos, FoldersAsFramesOfOneCamera) {
    test::TempDir dir;
    Shot shot;
    TaskAddPhotos task;
    task.layout = TaskAddPhotosParams::MultiframeLayout;
    task.filenames = {writeShot(dir, "left1.jpg", shot),
                      writeShot(dir, "left2.jpg", shot),
                      writeShot(dir, "left3.jpg", shot)};
    task.filegroups = {3};
    auto chunk = Chunk::create();
    task.runChunk(chunk, ProgressCallback());
    ASSERT_EQ(chunk->cameraCount(0), 1u);
    ASSERT_EQ(chunk->frameCount(), 3u);
    const int key = chunk->cameras(0)[0]->key();
    for (uint64_t f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        const auto camera = chunk->frameAt(f)->camera(key);
        ASSERT_NE(camera, nullptr);
        ASSERT_NE(camera->photo(), nullptr);
        EXPECT_EQ(fileName(camera->photo()->path), "left" + std::to_string(f + 1) + ".jpg");
    }
}

TEST(TaskAddPhotos, GeotaggedPhotosSetTheReferenceSystem) {
    test::TempDir dir;
    Shot tagged;
    tagged.gps = true;
    tagged.latitude = 47;
    tagged.longitude = 8;
    tagged.altitude = 400;
    Shot zero;
    zero.gps = true;
    TaskAddPhotos task;
    task.filenames = {writeShot(dir, "a.jpg", tagged), writeShot(dir, "b.jpg", zero)};
    auto chunk = Chunk::create();
    chunk->setCrs(CoordinateSystem("EPSG::32632"));
    testing::internal::CaptureStderr();
    task.runChunk(chunk, ProgressCallback());
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(chunk->crs() == CoordinateSystem("EPSG::4326"));
    const auto cameras = chunk->cameras(0);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_TRUE(cameras[0]->reference().location_set);
    EXPECT_NEAR(cameras[0]->reference().location.e[1], 47, 1e-9);
    EXPECT_TRUE(cameras[0]->reference().enabled);
    EXPECT_FALSE(cameras[1]->reference().enabled);
    EXPECT_EQ(warnings, "Warning: disabled 1/2 reference records with zero GPS coordinates\n");
}

TEST(TaskAddPhotos, RefusesUnusableInput) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<int32_t> groups;
        const char* message;
    };
    const std::string missing = dir.file("none.jpg");
    const std::string text = dir.file("note.jpg");
    {
        std::ofstream out(text);
        out << "not an image at all, just some text";
    }
    const Case cases[] = {
        {"empty list", {}, {}, "Empty file list"},
        {"nothing readable", {missing, text}, {}, "Can't load photos"},
        {"groups past the list", {missing}, {2}, "Invalid file groups: more files than file names"},
        {"negative group", {missing}, {-1}, "Invalid file groups: negative group size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskAddPhotos task;
        task.filenames = c.files;
        task.filegroups = c.groups;
        auto chunk = Chunk::create();
        try {
            task.runChunk(chunk, ProgressCallback());
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(chunk->cameraCount(0), 0u);
    }
}

TEST(TaskAddPhotos, MixedOrientationAndVariableZoom) {
    test::TempDir dir;
    Shot landscape;
    Shot portrait;
    portrait.width = 24;
    portrait.height = 32;
    Shot zoomed;
    zoomed.focal = 35;
    std::vector<TaskAddPhotos::FolderRecord> folders(1);
    for (const auto& [name, shot] : {std::make_pair("a.jpg", landscape),
                                     std::make_pair("b.jpg", portrait),
                                     std::make_pair("c.jpg", zoomed)}) {
        TaskAddPhotos::FileRecord file;
        file.path = writeShot(dir, name, shot);
        folders[0].files.push_back(file);
    }
    TaskAddPhotos::loadFileRecords(folders, ProgressCallback());
    TaskAddPhotos task;
    std::vector<TaskAddPhotos::ChunkInfo> records;
    TaskAddPhotos::layoutFlat(task, folders, records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(TaskAddPhotos::hasMixedOrientation(records[0]));
    EXPECT_TRUE(TaskAddPhotos::hasVariableZoom(records[0]));
    records[0].groups[0].cameras.resize(2);  // landscape and portrait, one focal length
    EXPECT_TRUE(TaskAddPhotos::hasMixedOrientation(records[0]));
    EXPECT_FALSE(TaskAddPhotos::hasVariableZoom(records[0]));
}

TEST(TaskAddPhotos, ChunkPerFolderAddsLabelledChunks) {
    test::TempDir dir;
    Shot shot;
    std::vector<TaskAddPhotos::FolderRecord> folders(2);
    folders[0].label = "north";
    folders[1].label = "south";
    for (int i = 0; i < 3; ++i) {
        TaskAddPhotos::FileRecord file;
        file.path = writeShot(dir, "p" + std::to_string(i) + ".jpg", shot);
        folders[i == 2 ? 1 : 0].files.push_back(file);
    }
    TaskAddPhotos::loadFileRecords(folders, ProgressCallback());
    TaskAddPhotos task;
    std::vector<TaskAddPhotos::ChunkInfo> records;
    TaskAddPhotos::layoutChunkPerFolder(task, folders, records);
    ASSERT_EQ(records.size(), 2u);
    auto document = std::make_shared<Workspace>();
    task.addChunks(document, records, nullptr);
    const auto chunks = document->chunks();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0]->label(), "north");
    EXPECT_EQ(chunks[0]->cameraCount(0), 2u);
    EXPECT_EQ(chunks[1]->label(), "south");
    EXPECT_EQ(chunks[1]->cameraCount(0), 1u);
}

}  // namespace
}  // namespace quarvel
