#include "core/xml_document.h"
#include "document/band.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/cir_calibration.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/scalebar.h"
#include "document/sensor.h"
#include "document_fixture.h"
#include "image/channel_layout.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace quarvel {
namespace {

TEST(ChunkDuplicate, CopiesElementsUnderTheirKeys) {
    auto source = Chunk::create();
    for (int k : {0, 3, 7}) source->addSensor(k, nullptr);
    source->sensor(3)->setMaster(source->sensor(0));
    source->sensor(7)->setLabel("tele");
    auto camera = source->addCamera(12, nullptr);
    camera->setSensor(source->sensor(7));
    auto group = source->addCameraGroup();
    group->setType(CameraGroup::kStation);
    camera->setGroup(group);
    auto slave = source->addCamera(13, nullptr);
    slave->setMaster(camera);
    for (int k = 0; k < 6; ++k) source->addMarker(k, nullptr);
    source->addMarkerScalebar(9, source->marker(2), source->marker(5));
    source->addAsset(19, 3);
    source->addAsset(19, 1);
    source->setActiveDenseCloud(3);
    source->addAsset(22, 0);
    source->addAsset(22, 1);
    source->setNextAssetKey(22, 5);
    source->addFrame(2);
    source->addFrame(6);
    source->setImageBrightness(1.5);
    auto cir = std::make_shared<CirCalibration>();
    cir->coefficients(0, 1) = 0.5;
    source->setCirCalibration(cir);

    auto copy = Chunk::duplicate(source);
    EXPECT_EQ(copy->key(), -1);
    EXPECT_EQ(copy->sensorKeys(0), (KeySet{0, 3, 7}));
    EXPECT_EQ(copy->sensor(3)->masterKey(), 0);
    EXPECT_EQ(copy->sensor(0)->slaveKeys(), KeySet{3});
    EXPECT_EQ(copy->addSensor()->key(), 8);
    auto camera_copy = copy->camera(12);
    ASSERT_NE(camera_copy, nullptr);
    EXPECT_EQ(camera_copy->sensor(), copy->sensor(7));
    EXPECT_EQ(camera_copy->sensor()->label(), "tele");
    EXPECT_EQ(camera_copy->group(), copy->cameraGroup(group->key()));
    EXPECT_EQ(camera_copy->group()->groupType(), CameraGroup::kStation);
    EXPECT_EQ(copy->camera(13)->master(), camera_copy);
    auto bar = copy->scalebar(9);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->marker1(), copy->marker(2));
    EXPECT_EQ(bar->marker2(), copy->marker(5));
    EXPECT_EQ(copy->activeAssetKey(19), 3);
    EXPECT_EQ(copy->nextAssetKey(22), 5);
    EXPECT_EQ(copy->frameKeyList(), (std::vector<int32_t>{2, 6}));
    EXPECT_EQ(copy->addFrame()->key(), 7);
    EXPECT_EQ(copy->imageBrightness(), 1.5);
    ASSERT_NE(copy->cirCalibration(), nullptr);
    EXPECT_NE(copy->cirCalibration(), cir);  // a copy of its own
    EXPECT_EQ(copy->cirCalibration()->coefficients(0, 1), 0.5);
    EXPECT_EQ(copy->colorTransform(), nullptr);

    auto bare = Chunk::duplicate(source, KeySet());
    EXPECT_EQ(bare->frameCount(), 0u);
    EXPECT_EQ(bare->cameraCount(0), 2u);
}

TEST(ChunkDuplicate, SensorNextKeyFollowsTheInsertedKeys) {
    auto source = Chunk::create();
    for (int i = 0; i < 4; ++i) source->addSensor();
    source->removeSensors({2, 3});
    EXPECT_EQ(Chunk::duplicate(source)->addSensor()->key(), 2);
}

TEST(ChunkDuplicate, CopiesPerFrameState) {
    auto source = Chunk::create();
    auto frame = source->addFrame();
    auto camera = source->addCamera();
    auto photo = std::make_shared<Photo>();
    photo->path = "/photos/a.jpg";
    frame->camera(camera->key())->setPhoto(photo);
    auto marker = source->addMarker();
    frame->marker(marker->key())->setProjection(camera->key(), {4, 5, 0, 0, true, true});
    EXPECT_FALSE(frame->camera(camera->key())->hasVignetting());
    frame->camera(camera->key())->setVignetting({Vignetting::ChannelTransform()});
    EXPECT_TRUE(frame->camera(camera->key())->hasVignetting());
    auto copy = Chunk::duplicate(source);
    auto copied_frame = copy->frame(frame->key());
    auto copied_photo = copied_frame->camera(camera->key())->photo();
    ASSERT_NE(copied_photo, nullptr);
    EXPECT_NE(copied_photo, photo);
    EXPECT_EQ(copied_photo->path, "/photos/a.jpg");
    EXPECT_TRUE(copied_frame->camera(camera->key())->hasVignetting());
    EXPECT_EQ(copied_frame->marker(marker->key())->projection(0).y, 5.0f);
}

TEST(ChunkLoad, ReadsOnceAndFailsClean) {
    auto chunk = Chunk::create();
    chunk->setLoaded(false);
    std::atomic<int> reads{0};
    Chunk::setDocumentReader(
        [&](const std::shared_ptr<Chunk>& c, const std::string&, const ProgressCallback&) {
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            c->setLoaded(true);
        });
    std::thread a([&] { Chunk::load(chunk, ProgressCallback()); });
    std::thread b([&] { Chunk::load(chunk, ProgressCallback()); });
    a.join();
    b.join();
    EXPECT_EQ(reads.load(), 1);
    Chunk::load(chunk, ProgressCallback());
    EXPECT_EQ(reads.load(), 1);

    auto broken = Chunk::create();
    broken->addFrame(0)->setPath("/x/0/frame.zip");
    broken->removeFrame(0);
    broken->setLoaded(false);
    Chunk::setDocumentReader([](const std::shared_ptr<Chunk>&,
                                const std::string&,
                                const ProgressCallback&) { throw project_io_error("bad doc"); });
    EXPECT_THROW(Chunk::load(broken, ProgressCallback()), project_io_error);
    EXPECT_FALSE(broken->isLoaded());
    EXPECT_TRUE(broken->removedFrameFolders().empty());
    Chunk::setDocumentReader(nullptr);
}

TEST(ChunkCopyToPath, FramesGetFoldersAndProducts) {
    test::TempDir dir;
    auto source = Chunk::create();
    source->addAsset(19, 0);
    for (int k : {0, 2}) {
        auto f = source->addFrame(k);
        f->setAsset(19, 0, std::make_shared<test::TestAsset>(19, f, 3));
    }
    const std::string target = dir.file("D");
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((target + "/5").c_str(), 0755), 0);
    test::RecordingProgress progress;
    auto copy = Chunk::copyToPath(source, target + "/5/chunk.zip", progress);
    EXPECT_EQ(copy->path(), target + "/5/chunk.zip");
    for (int k : {0, 2}) {
        auto f = copy->frame(k);
        EXPECT_EQ(f->path(), target + "/5/" + std::to_string(k) + "/frame.zip");
        struct stat st;
        EXPECT_EQ(::stat((target + "/5/" + std::to_string(k)).c_str(), &st), 0);
        EXPECT_NE(f->asset(19, 0), nullptr);
    }
    EXPECT_EQ(progress.values.back(), 100.0);

    auto unplaced = Chunk::copyToPath(source, "", progress);
    EXPECT_EQ(unplaced->path(), "");
    EXPECT_EQ(unplaced->frame(0)->path(), "");
}

TEST(Asset, CopyToTakesTheTargetsActiveEntry) {
    auto source = Chunk::create();
    auto from_frame = source->addFrame();
    auto product = std::make_shared<test::TestAsset>(20, from_frame);
    source->addAsset(20, 4);
    from_frame->setAsset(20, 4, product);

    auto target = Chunk::create();
    auto to_frame = target->addFrame();
    auto copy = product->copyTo(
        to_frame, {{1, 2}}, matrix4x4<double>::identityMatrix(), ProgressCallback());
    EXPECT_EQ(copy->key(), 0);  // a new entry, not the source's key
    EXPECT_EQ(target->activeAssetKey(20), 0);
    EXPECT_EQ(to_frame->asset(20, 0), copy);
    EXPECT_EQ(std::static_pointer_cast<test::TestAsset>(copy)->remapped.at(1), 2);

    target->addAsset(20, 7);
    target->setActiveModel(7);
    EXPECT_EQ(product->copyTo(to_frame, {}, matrix4x4<double>::identityMatrix(), ProgressCallback())
                  ->key(),
              7);
}

// A product without a copy of its own must fail, not hand back an empty pointer.
TEST(Asset, CopyToOfAnUncopyableProductFailsCleanly) {
    struct Board : Asset {
        explicit Board(const std::shared_ptr<Frame>& f) : Asset(0, 0, f) {}
    };
    auto target = Chunk::create();
    auto frame = target->addFrame();
    Board board(frame);
    EXPECT_THROW(board.copyTo(frame, {}, matrix4x4<double>::identityMatrix(), ProgressCallback()),
                 std::runtime_error);
    auto orphan = std::make_shared<Frame>(nullptr, 0);
    EXPECT_THROW(board.copyTo(orphan, {}, matrix4x4<double>::identityMatrix(), ProgressCallback()),
                 null_chunk);
    EXPECT_TRUE(board.folder().empty());
}

TEST(Bands, LayoutsAndXml) {
    ChannelLayout rgba(ChannelLayout::RGBA);
    const auto bands = bandsForLayout(rgba);
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_EQ(bands[2].label, "Blue");

    ChannelLayout alpha_first;
    alpha_first.count = 4;
    alpha_first.roles.alpha = 0;
    alpha_first.roles.blue = 3;
    alpha_first.roles.nir = 3;
    const auto shifted = bandsForLayout(alpha_first);
    ASSERT_EQ(shifted.size(), 3u);
    EXPECT_EQ(shifted[2].label, "NIR");
    EXPECT_EQ(shifted[0].label, "");

    std::vector<Band> list{{"Red"}, {""}};
    XML::Node node(std::string("bands"));
    writeBands(list, node);
    ASSERT_EQ(node.childCount(), 2u);
    EXPECT_FALSE(node.child(1)->hasProperty("label"));
    std::vector<Band> read{{"old"}};
    readBands(read, node);
    EXPECT_EQ(read, list);
    XML::Node none(std::string("bands"));
    readBands(read, none);
    EXPECT_TRUE(read.empty());
}

}  // namespace
}  // namespace quarvel
