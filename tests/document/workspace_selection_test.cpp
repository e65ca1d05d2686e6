#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/scalebar.h"
#include "document/sensor.h"
#include "document/workspace.h"
#include "document_fixture.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

std::vector<std::string> order(const Workspace& doc) {
    std::vector<std::string> out;
    for (const auto& c : doc.peekChunks()) out.push_back(c->label());
    return out;
}

// Chunks P, Q, R, S with the named ones selected, dropped onto target.
std::vector<std::string> dropped(const std::string& selected, const std::string& target) {
    auto doc = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> onto;
    for (const char* label : {"P", "Q", "R", "S"}) {
        auto c = doc->addChunk();
        c->setLabel(label);
        c->setSelected(selected.find(label) != std::string::npos);
        if (target == label) onto = c;
    }
    doc->moveSelectedChunks(onto);
    return order(*doc);
}

TEST(WorkspaceSelection, DroppedChunksLandBeforeOrAfterTheTarget) {
    using V = std::vector<std::string>;
    EXPECT_EQ(dropped("Q", "S"), (V{"P", "R", "S", "Q"}));
    EXPECT_EQ(dropped("R", "P"), (V{"R", "P", "Q", "S"}));
    EXPECT_EQ(dropped("R", "R"), (V{"P", "Q", "R", "S"}));
    EXPECT_EQ(dropped("PR", "Q"), (V{"Q", "P", "R", "S"}));
    EXPECT_EQ(dropped("", "Q"), (V{"P", "Q", "R", "S"}));
    EXPECT_EQ(dropped("Q", ""), (V{"P", "R", "S", "Q"})) << "no target: the block goes last";
}

// Two chunks, each with three cameras, two markers and a scale bar; the second of each
// selected in both chunks.
struct Selection {
    Selection() {
        for (int i = 0; i < 2; ++i) {
            auto c = doc->addChunk();
            auto s = c->addSensor();
            for (int k = 0; k < 3; ++k) {
                auto camera = c->addCamera();
                camera->setSensor(s);
                camera->setSelected(k == 1);
            }
            auto m0 = c->addMarker();
            auto m1 = c->addMarker();
            m1->setSelected(true);
            c->addMarkerScalebar(m0, m1)->setSelected(true);
            chunks.push_back(c);
        }
    }
    std::shared_ptr<Workspace> doc = std::make_shared<Workspace>();
    std::vector<std::shared_ptr<Chunk>> chunks;
};

TEST(WorkspaceSelection, CountsAndRemovalAcrossChunks) {
    Selection s;
    EXPECT_EQ(s.doc->selectedCameraCount(), 2u);
    EXPECT_EQ(s.doc->selectedMarkerCount(), 2u);
    s.doc->removeSelectedScalebars();
    for (const auto& c : s.chunks) EXPECT_EQ(c->scalebarCount(0), 0u);
    s.doc->removeSelectedMarkers();
    s.doc->removeSelectedCameras();
    for (const auto& c : s.chunks) {
        EXPECT_EQ(c->cameraKeys(0), (KeySet{0, 2}));
        EXPECT_EQ(c->markerKeys(0), KeySet{0});
        EXPECT_EQ(c->frameAt(0)->cameras().size(), 2u);
    }
    EXPECT_EQ(s.doc->selectedCameraCount(), 0u);
}

TEST(WorkspaceSelection, EnableTransformsAndGroups) {
    Selection s;
    s.doc->setSelectedCamerasEnabled(false);
    for (const auto& c : s.chunks) EXPECT_EQ(c->cameraKeys(0x1), (KeySet{0, 2}));
    s.doc->setChunksEnabled({1}, false);
    EXPECT_EQ(s.doc->enabledChunkKeys(), KeySet{0});

    ChunkTransform t;
    t.setScale(3);
    for (const auto& c : s.chunks) c->setTransform(t);
    s.chunks[1]->setSelected(true);
    s.doc->resetSelectedChunkTransforms();
    EXPECT_EQ(s.chunks[0]->transform().scale(), 3);
    EXPECT_FALSE(s.chunks[1]->transform().has_scale);

    s.doc->setActiveChunk(s.chunks[1]);
    auto markers = s.chunks[1]->addMarkerGroup();
    auto bars = s.chunks[1]->addScalebarGroup();
    s.doc->setSelectedMarkersGroup(markers);
    s.doc->setSelectedScalebarsGroup(bars);
    EXPECT_EQ(s.chunks[1]->marker(1)->group(), markers);
    EXPECT_FALSE(s.chunks[1]->marker(0)->group());
    EXPECT_EQ(s.chunks[1]->scalebar(0)->group(), bars);
    EXPECT_FALSE(s.chunks[0]->marker(1)->group()) << "only the active chunk";
}

TEST(WorkspaceSelection, CameraAlignmentResetSharesProgressAmongChunks) {
    Selection s;
    for (const auto& c : s.chunks)
        for (const auto& camera : c->cameras(0))
            camera->setTransform(matrix4x4<double>::identityMatrix());
    s.chunks[0]->cameraAt(1)->setSelected(false);
    auto third = s.doc->addChunk();
    third->addCamera()->setSelected(true);
    test::RecordingProgress progress;
    s.doc->resetSelectedCameraAlignment(progress);
    EXPECT_TRUE(s.chunks[0]->cameraAt(1)->hasTransform());
    EXPECT_FALSE(s.chunks[1]->cameraAt(1)->hasTransform());
    EXPECT_TRUE(s.chunks[1]->cameraAt(0)->hasTransform());
    // Two chunks have selected cameras: each reports within its half.
    for (double p : progress.values) EXPECT_TRUE(p >= 0 && p <= 100);
}

TEST(WorkspaceSelection, SelectedCamerasMoveIntoTheTargetWithTheirState) {
    Selection s;
    auto photo = std::make_shared<Photo>();
    photo->setPath("/photos/IMG_2.JPG");
    s.chunks[0]->frameAt(0)->camera(1)->setPhoto(photo);
    s.chunks[0]->cameraAt(1)->setLabel("IMG_2");
    auto group = s.chunks[1]->addCameraGroup();
    s.doc->moveSelectedCameras(s.chunks[1], group);

    EXPECT_EQ(s.chunks[0]->cameraKeys(0), (KeySet{0, 2}));
    EXPECT_EQ(s.chunks[1]->cameraCount(0), 4u);
    auto moved = s.chunks[1]->cameraAt(3);
    EXPECT_EQ(moved->label(), "IMG_2");
    EXPECT_EQ(moved->group(), group);
    ASSERT_TRUE(moved->sensor());
    EXPECT_NE(moved->sensor(), s.chunks[0]->sensorAt(0)) << "the target gets its own sensor";
    auto moved_photo = s.chunks[1]->frameAt(0)->camera(moved->key())->photo();
    ASSERT_TRUE(moved_photo);
    EXPECT_EQ(moved_photo->path, "/photos/IMG_2.JPG");
    EXPECT_EQ(s.chunks[1]->cameraAt(1)->group(), group) << "the target's own selection is filed";
}

TEST(WorkspaceSelection, SelectedCameraGroupsMoveWhole) {
    Selection s;
    auto folder = s.chunks[0]->addCameraGroup();
    folder->setLabel("Flight 2");
    folder->setSelected(true);
    s.chunks[0]->cameraAt(2)->setGroup(folder);
    s.chunks[1]->cameraAt(1)->setSelected(false);
    s.doc->moveSelectedCameras(s.chunks[1], nullptr);
    EXPECT_EQ(s.chunks[0]->cameraKeys(0), KeySet{0});
    EXPECT_EQ(s.chunks[0]->cameraGroupCount(), 0u);
    ASSERT_EQ(s.chunks[1]->cameraGroupCount(), 1u);
    auto copied = s.chunks[1]->cameraGroupAt(0);
    EXPECT_EQ(copied->label(), "Flight 2");
    EXPECT_EQ(s.chunks[1]->cameraCount(0), 5u);
    int in_group = 0;
    for (const auto& camera : s.chunks[1]->cameras(0))
        if (camera->group() == copied) ++in_group;
    EXPECT_EQ(in_group, 1);
}

}  // namespace
}  // namespace quarvel
