#include "tasks/chunk_aligner.h"

#include "core/progress.h"
#include "core/rotation.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/chunk_transform.h"
#include "document/sensor.h"
#include "document/workspace.h"
#include "support/synthetic_chunk.h"
#include "tasks/quiet_output.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::QuietOutput;

const vector3<double> kCentres[] = {{0, 0, 30}, {12, 0, 31}, {0, 12, 29}, {12, 12, 30}, {6, 6, 33}};

// A chunk of the workspace whose aligned cameras "c0".. sit at the given centres.
std::shared_ptr<Chunk> chunkWith(Workspace& ws, const std::vector<vector3<double>>& centres) {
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
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(m[k], matrix4x4<double>::identityMatrix()[k], 1e-9);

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

}  // namespace
}  // namespace quarvel
