#include "document/camera.h"
#include "document/chunk.h"
#include "document_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarvel {
namespace {

TEST(ChunkCrs, ReferenceSystemsFallBackToTheChunkSystem) {
    auto chunk = Chunk::create();
    EXPECT_TRUE(chunk->crs().isLocal());
    EXPECT_TRUE(chunk->worldCrs().isLocal());
    EXPECT_FALSE(chunk->hasCameraCrs());
    EXPECT_TRUE(chunk->cameraCrs() == chunk->crs());
    chunk->setCameraCrs(CoordinateSystem());
    EXPECT_FALSE(chunk->hasCameraCrs());
    chunk->setMarkerCrs(CoordinateSystem(std::string("EPSG::4326")));
    EXPECT_TRUE(chunk->hasMarkerCrs());
    EXPECT_TRUE(chunk->markerCrs().isGeographic());
}

TEST(ChunkCrs, WorldSystemFollowsTheChunkSystem) {
    auto chunk = Chunk::create();
    test::ChangeLog log;
    const CoordinateSystem utm(std::string("EPSG::32633"));
    ASSERT_TRUE(utm.isProjected());
    chunk->setCrs(utm);
    EXPECT_TRUE(chunk->worldCrs().isGeocentric());
    EXPECT_TRUE(chunk->crs() == utm);
    EXPECT_EQ(log.flagsOf(chunk.get()), std::vector<int>{0x10000});
    chunk->setCrs(CoordinateSystem(std::string("LOCAL")));
    EXPECT_TRUE(chunk->worldCrs().isLocal());
    EXPECT_TRUE(Chunk::duplicate(chunk)->worldCrs().isLocal());
}

TEST(ChunkCrs, WorldBoxSpansReferenceLocationsAndSkipsBadOnes) {
    auto chunk = Chunk::create();
    EXPECT_TRUE(chunk->worldBoundingBox().isEmpty());
    chunk->setCrs(CoordinateSystem(std::string("EPSG::4326")));
    for (double lon : {10.0, 11.0}) {
        CameraBase::Reference ref;
        ref.location = vector3<double>(lon, 50.0, 100.0);
        ref.location_set = true;
        chunk->addCamera()->setReference(ref);
    }
    const bbox3<double> box = chunk->worldBoundingBox();
    // Heights above a vertical datum without an installed geoid cannot be converted: those
    // cameras are left out instead of failing the whole box.
    auto geoid_heights = Chunk::duplicate(chunk);
    geoid_heights->setCameraCrs(CoordinateSystem(std::string("EPSG::4326+5773")));
    ASSERT_TRUE(geoid_heights->hasCameraCrs());
    EXPECT_THROW(CoordinateSystem::transform(vector3<double>(10.0, 50.0, 100.0),
                                             geoid_heights->cameraCrs(),
                                             geoid_heights->worldCrs()),
                 vertical_datum_missing);
    EXPECT_TRUE(geoid_heights->worldBoundingBox().isEmpty());
    ASSERT_FALSE(box.isEmpty());
    const vector3<double> a = CoordinateSystem::transform(
        vector3<double>(10.0, 50.0, 100.0), chunk->crs(), chunk->worldCrs());
    const vector3<double> b = CoordinateSystem::transform(
        vector3<double>(11.0, 50.0, 100.0), chunk->crs(), chunk->worldCrs());
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(box.min[k], std::min(a[k], b[k]), 1e-6);
        EXPECT_NEAR(box.max[k], std::max(a[k], b[k]), 1e-6);
    }

    // An aligned camera contributes its centre through the chunk transform; a region its corners.
    auto local = Chunk::create();
    oriented_bbox3<double> region;
    region.size = vector3<double>(2, 4, 6);
    local->setRegion(region);
    const bbox3<double> corners = local->worldBoundingBox();
    EXPECT_EQ(corners.min[1], -2.0);
    EXPECT_EQ(corners.max[2], 3.0);
}

}  // namespace
}  // namespace quarvel
