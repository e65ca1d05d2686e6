#include "tasks/chunk_aligner.h"

#include "core/progress.h"
#include "core/rotation.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/chunk_transform.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/raster/masks.h"
#include "document/sensor.h"
#include "document/workspace.h"
#include "image/formats/image_format.h"
#include "support/matching_scene.h"
#include "support/synthetic_chunk.h"
#include "support/temp_dir.h"
#include "tasks/quiet_output.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::QuietOutput;

const vector3<double> kCentres[] = {{0, 0, 30}, {12, 0, 31}, {0, 12, 29}, {12, 12, 30}, {6, 6, 33}};

// A chunk of the workspace whose aligned cameras "c0".. sit at the given centres.
std::shared_ptr<Chunk> chunkWith(Workspace& ws, const std::vector<vector3<double>>& centres) {
    // Frames come first so that every camera gets its frame-level camera.
    auto chunk = ws.addChunk();
    if (chunk->frameCount() == 0) chunk->addFrame();
    auto sensor = chunk->addSensor();
    sensor->setType(kCameraFrame);
    sensor->setResolution(4000, 3000);
    const matrix3x3<double> nadir(1, 0, 0, 0, -1, 0, 0, 0, -1);
    for (std::size_t i = 0; i < centres.size(); ++i) {
        auto camera = chunk->addCamera(static_cast<int>(i), nullptr);
        camera->setSensor(sensor);
        camera->setLabel("c" + std::to_string(i));
        camera->setTransform(test::cameraTransform(centres[i], nadir));
    }
    return chunk;
}

// The inner frame of the second chunk: reference coordinates p are stored as (p - t) / 2 turned.
vector3<double> inner(const vector3<double>& p) {
    return rotationFromVector({0, 0, 0.5}) * (p - vector3<double>(100, 50, 0)) * 0.5;
}

TEST(ChunkAligner, ByCamerasMapsEveryChunkOntoTheReference) {
    auto document = std::make_shared<Workspace>();
    Workspace& ws = *document;
    std::vector<vector3<double>> a(std::begin(kCentres), std::end(kCentres));
    std::vector<vector3<double>> b;
    for (const auto& c : a) b.push_back(inner(c));
    auto first = chunkWith(ws, a);
    auto second = chunkWith(ws, b);
    ChunkAligner aligner;
    aligner.reference = first;
    {
        QuietOutput quiet;
        aligner.alignByCameras({first, second}, ProgressCallback());
    }
    matrix4x4<double> m;
    ASSERT_TRUE(aligner.transform(static_cast<std::uint32_t>(second->key()), m));
    for (std::size_t i = 0; i < a.size(); ++i) {
        const vector3<double> p = m.transformPoint(b[i]);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], a[i][k], 1e-6);
    }
    ASSERT_TRUE(aligner.transform(static_cast<std::uint32_t>(first->key()), m));
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(m[k], matrix4x4<double>::identityMatrix()[k], 1e-9);

    // Without scale the similarity between the frames has unit scale, so the points miss.
    ChunkAligner rigid;
    rigid.fitScale = false;
    {
        QuietOutput quiet;
        rigid.alignByCameras({first, second}, ProgressCallback());
    }
    ASSERT_TRUE(rigid.transform(static_cast<std::uint32_t>(second->key()), m));
    double sum = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) sum += m(r, c) * m(r, c);
    EXPECT_NEAR(std::sqrt(sum / 3), 1.0, 1e-9);
}

TEST(ChunkAligner, ChunksWithoutUsableCamerasGetNoResult) {
    auto document = std::make_shared<Workspace>();
    Workspace& ws = *document;
    std::vector<vector3<double>> a(std::begin(kCentres), std::end(kCentres));
    auto first = chunkWith(ws, a);
    auto second = chunkWith(ws, a);
    for (const auto& camera : second->cameras(0)) camera->setEnabled(false);
    auto outsider = chunkWith(ws, a);
    // The reference is not listed: the first listed chunk takes its place.
    ChunkAligner aligner;
    aligner.reference = outsider;
    {
        QuietOutput quiet;
        aligner.alignByCameras({first, second}, ProgressCallback());
    }
    matrix4x4<double> m;
    EXPECT_TRUE(aligner.transform(static_cast<std::uint32_t>(first->key()), m));
    EXPECT_FALSE(aligner.transform(static_cast<std::uint32_t>(second->key()), m));
    EXPECT_EQ(aligner.transforms.size(), 1u);

    // One chunk alone: its own transform.
    ChunkTransform t;
    t.setTranslation(vector3<double>(1, 2, 3));
    first->setTransform(t);
    ChunkAligner single;
    {
        QuietOutput quiet;
        single.alignByMarkers({first}, ProgressCallback());
    }
    ASSERT_TRUE(single.transform(static_cast<std::uint32_t>(first->key()), m));
    EXPECT_TRUE(m == t.matrix());
    ChunkAligner none;
    none.alignByCameras({}, ProgressCallback());
    EXPECT_TRUE(none.transforms.empty());
}

TEST(ChunkAligner, ByMarkersUsesMarkersWithAPosition) {
    auto document = std::make_shared<Workspace>();
    std::vector<vector3<double>> a(std::begin(kCentres), std::end(kCentres));
    auto first = chunkWith(*document, a);
    auto second = chunkWith(*document, a);
    ChunkTransform t;
    t.setTranslation(vector3<double>(10, 20, 30));
    t.setRotation(rotationFromVector({0, 0, 0.3}));
    t.setScale(2);
    first->setTransform(t);
    t.setScale(0.5);
    second->setTransform(t);
    // Measured marker locations: both chunks place them where the references say.
    for (const auto& chunk : {first, second})
        for (int i = 0; i < 4; ++i) {
            auto marker = chunk->addMarker();
            marker->setLabel("m" + std::to_string(i));
            MarkerBase::Reference ref;
            ref.location = kCentres[i] * 3.0;
            ref.location_set = true;
            marker->setReference(ref);
        }
    ChunkAligner aligner;
    aligner.reference = second;
    {
        QuietOutput quiet;
        aligner.alignByMarkers({first, second}, ProgressCallback());
    }
    // Both already agree: each result is the chunk's own transform.
    matrix4x4<double> m;
    ASSERT_TRUE(aligner.transform(static_cast<std::uint32_t>(first->key()), m));
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(m[k], first->transform().matrix()[k], 1e-6);
    ASSERT_TRUE(aligner.transform(static_cast<std::uint32_t>(second->key()), m));
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(m[k], second->transform().matrix()[k], 1e-6);
}

TEST(ChunkAligner, MergedChunkCopiesSensorsCamerasPhotosAndMasks) {
    auto document = std::make_shared<Workspace>();
    std::vector<vector3<double>> a(std::begin(kCentres), std::end(kCentres));
    auto first = chunkWith(*document, a);
    auto second = chunkWith(*document, {a[0], a[1]});
    second->addFrame();
    auto photo = std::make_shared<Photo>();
    photo->setPath("/photos/one.jpg");
    second->frameAt(1)->camera(1)->setPhoto(photo);
    second->frameAt(0)->camera(0)->setMask(std::make_shared<Mask>());

    std::vector<std::set<std::uint32_t>> keys(7);
    auto merged = ChunkAligner::buildMergedChunk({first, second}, keys);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->frameCount(), 2u);
    EXPECT_EQ(merged->sensors(0).size(), 2u);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].size(), 5u);
    EXPECT_EQ(keys[1].size(), 2u);
    // Same labels, separate copies: the key sets do not meet.
    for (std::uint32_t k : keys[1]) EXPECT_EQ(keys[0].count(k), 0u);
    // Copies keep their pose and get the copy of their sensor.
    const auto copy = merged->camera(static_cast<int>(*keys[1].rbegin()));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->transform() == second->camera(1)->transform());
    ASSERT_NE(copy->sensor(), nullptr);
    EXPECT_NE(copy->sensor(), second->camera(1)->sensor());
    const auto framed = merged->frameAt(1)->camera(copy->key());
    ASSERT_NE(framed->photo(), nullptr);
    EXPECT_EQ(framed->photo()->path, "/photos/one.jpg");
    EXPECT_NE(framed->photo(), photo);
    EXPECT_EQ(merged->frameAt(0)->camera(copy->key())->photo(), nullptr);
    EXPECT_NE(merged->frameAt(0)->camera(static_cast<int>(*keys[1].begin()))->mask(), nullptr);
    // The first chunk has one frame: its copies have nothing in the second.
    EXPECT_EQ(merged->frameAt(1)->camera(static_cast<int>(*keys[0].begin()))->photo(), nullptr);
    // The sources are untouched.
    EXPECT_EQ(first->cameras(0).size(), 5u);
    EXPECT_EQ(second->frameCount(), 2u);
}

TEST(ChunkAligner, ByPointsNeedsTwoAlignedCameras) {
    auto document = std::make_shared<Workspace>();
    auto first = chunkWith(*document, {kCentres[0]});
    auto second = chunkWith(*document, {kCentres[1]});
    second->camera(0)->resetTransform();
    ChunkAligner aligner;
    QuietOutput quiet;
    testing::internal::CaptureStderr();
    try {
        aligner.alignByPoints({first, second}, ProgressCallback());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not enough cameras");
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(aligner.transforms.empty());
    EXPECT_EQ(first->frameAt(0)->pointCloud(), nullptr);
}

// Rendered photos of one textured plane (texel units, camera centres 400 below it) in two
// chunks: the first in the plane's own frame, the second in a frame turned, shifted and scaled
// by half against it. Every camera is aligned in its chunk.
struct TwoChunksOfAPlane {
    TwoChunksOfAPlane() : scene(768), document(std::make_shared<Workspace>()) {
        first = addChunk({{-60, -40}, {40, -50}, {-10, 50}}, false);
        second = addChunk({{50, 40}, {-50, 30}, {10, -45}}, true);
    }

    // The second chunk's coordinates of a point of the plane's frame.
    static vector3<double> inner(const vector3<double>& p) {
        return turn() * (p - vector3<double>(100, 50, 0)) * 0.5;
    }
    static matrix3x3<double> turn() { return rotationFromVector({0.1, 0, 0.5}); }

    std::shared_ptr<Chunk> addChunk(const std::vector<std::pair<double, double>>& offsets,
                                    bool moved) {
        auto chunk = document->addChunk();
        if (chunk->frameCount() == 0) chunk->addFrame();
        auto sensor = chunk->addSensor();
        sensor->setType(kCameraFrame);
        Sensor::Record record = sensor->record();
        record.width = 320;
        record.height = 240;
        sensor->setRecord(record);
        Calibration k(kCameraFrame, 320, 240);
        k.f = 400;
        sensor->setCalibration(k);
        const auto frame = chunk->frameAt(0);
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const double tx = 0.04 * (i % 2 ? 1 : -1);
            const auto camera = test::PlaneCamera::make(
                384 + offsets[i].first, 384 + offsets[i].second, -400, tx, -tx, 320, 240, 400);
            const std::string path =
                dir.file("photo" + std::to_string(chunk->key()) + "_" + std::to_string(i) + ".png");
            EXPECT_TRUE(saveImage(path, any_image::fromTypedImage(scene.render(camera)), {}));
            const int key = static_cast<int>(i);
            auto base = chunk->addCamera(key, nullptr);
            base->setSensor(sensor);
            base->setLabel("p" + std::to_string(i));
            matrix3x3<double> r;
            for (int e = 0; e < 9; ++e) r[e] = camera.R[e];
            vector3<double> c(camera.C[0], camera.C[1], camera.C[2]);
            if (moved) {
                c = inner(c);
                r = r * turn().transposedCopy();
            }
            base->setTransform(test::cameraTransform(c, r));
            auto photo = std::make_shared<Photo>();
            photo->setPath(path);
            frame->camera(key)->setPhoto(photo);
        }
        return chunk;
    }

    test::TempDir dir;
    test::PlaneScene scene;
    std::shared_ptr<Workspace> document;
    std::shared_ptr<Chunk> first;
    std::shared_ptr<Chunk> second;
};

TEST(ChunkAligner, ByPointsJoinsChunksThroughMatchedPhotos) {
    TwoChunksOfAPlane two;
    ChunkAligner aligner;
    // The task copies its matching parameters in; these suit the small rendered photos.
    aligner.blobThreshold = 0.02f;
    aligner.neighbourChecks = 200;
    aligner.reference = two.first;
    {
        QuietOutput quiet;
        aligner.alignByPoints({two.first, two.second}, ProgressCallback());
    }
    matrix4x4<double> m;
    ASSERT_TRUE(aligner.transform(static_cast<std::uint32_t>(two.first->key()), m));
    EXPECT_TRUE(m == matrix4x4<double>::identityMatrix());
    ASSERT_TRUE(aligner.transform(static_cast<std::uint32_t>(two.second->key()), m));
    for (const vector3<double> p : {vector3<double>(300, 300, 0),
                                    vector3<double>(450, 420, 0),
                                    vector3<double>(380, 330, 0)}) {
        const vector3<double> back = m.transformPoint(TwoChunksOfAPlane::inner(p));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], p[k], 2.0) << k;
    }
    // The sources keep their tie points (none) and transforms.
    EXPECT_EQ(two.first->frameAt(0)->pointCloud(), nullptr);
    EXPECT_FALSE(two.second->transform().has_scale);
}

TEST(ChunkAligner, ByPointsJoinsAThirdChunkToTheJoinedBlock) {
    TwoChunksOfAPlane three;
    auto third = three.addChunk({{0, 0}, {60, 10}, {-55, -10}}, true);
    ChunkAligner aligner;
    aligner.blobThreshold = 0.02f;
    aligner.neighbourChecks = 200;
    {
        QuietOutput quiet;
        aligner.alignByPoints({three.first, three.second, third}, ProgressCallback());
    }
    // The block that the third chunk joins holds the first two; it carries tie points of its
    // own, triangulated after the join.
    matrix4x4<double> m;
    ASSERT_TRUE(aligner.transform(static_cast<std::uint32_t>(third->key()), m));
    const vector3<double> p(400, 380, 0);
    const vector3<double> back = m.transformPoint(TwoChunksOfAPlane::inner(p));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], p[k], 2.0) << k;
    EXPECT_EQ(aligner.transforms.size(), 3u);
}

}  // namespace
}  // namespace quarvel
