#include "document/dense/dense_cloud.h"

#include "document/chunk.h"
#include "document/chunk_transform.h"
#include "document/frame.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quarvel {
namespace {

TEST(DenseCloud, DataSizesCountTilesByWhereTheyLive) {
    DenseCloud fresh;
    EXPECT_TRUE(fresh.isLoaded());
    EXPECT_EQ(fresh.dataSize(), 1u);
    EXPECT_EQ(fresh.unsavedDataSize(), 1u);
    ASSERT_EQ(fresh.bands().size(), 3u);
    EXPECT_EQ(fresh.bands()[2].label, "Blue");

    test::TempDir dir;
    const std::string tile_path = dir.file("tile0.oc3");
    std::ofstream(tile_path) << std::string(1000, 'x');
    DenseCloud stored(dir.file("dense_cloud.zip"), nullptr);
    EXPECT_FALSE(stored.isLoaded());
    auto on_disk = std::make_shared<DenseCloud::Tile>();
    on_disk->path = tile_path;
    stored.addTile(on_disk);
    auto missing = std::make_shared<DenseCloud::Tile>();
    missing->path = dir.file("gone.oc3");
    stored.addTile(missing);
    stored.addTile(nullptr);
    EXPECT_EQ(stored.tiles().size(), 2u);
    EXPECT_EQ(stored.dataSize(), 1001u);
    EXPECT_EQ(stored.unsavedDataSize(), 0u);

    auto in_memory = std::make_shared<DenseCloud::Tile>();
    in_memory->points = std::make_shared<DensePoints>();
    in_memory->points->data.points.resize(10);
    auto encoded = std::make_shared<DenseCloud::Tile>();
    encoded->data = std::string(50, 'y');
    fresh.addTile(in_memory);
    fresh.addTile(encoded);
    EXPECT_EQ(fresh.dataSize(), 1u + 70 + 50);
    EXPECT_EQ(fresh.unsavedDataSize(), 1u + 70 + 50);
    EXPECT_EQ(fresh.firstTile(), in_memory);
}

TEST(DenseCloud, MatricesWithoutChunkAreTheStoredTransform) {
    DenseCloud cloud;
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    m(0, 3) = 5;
    cloud.setTransform(m);
    EXPECT_EQ(cloud.transformMatrix(), m);
    EXPECT_EQ(cloud.worldMatrix(), m);
    matrix4x4<double> twice = matrix4x4<double>::identityMatrix();
    twice(0, 0) = 2;
    cloud.transform(twice);
    EXPECT_EQ(cloud.storedTransform()(0, 3), 10);
    EXPECT_EQ(cloud.storedTransform()(0, 0), 2);
    EXPECT_FALSE(cloud.worldCrs().isValid());
}

TEST(DenseCloud, ChunkTransformAppliesOnlyWithoutOwnSystem) {
    auto chunk = Chunk::create();
    ChunkTransform scaled;
    scaled.scale_value = 3;
    scaled.has_scale = true;
    chunk->setTransform(scaled);
    auto frame = chunk->addFrame();
    DenseCloud cloud(frame);
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    m(1, 3) = 2;
    cloud.setTransform(m);
    // Chunk coordinates: the world matrix goes through the chunk transform.
    EXPECT_DOUBLE_EQ(cloud.worldMatrix()(1, 3), 6);
    EXPECT_EQ(cloud.transformMatrix(), m);
    // With a system of its own the stored coordinates are world coordinates already.
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    cloud.setCrs(wgs84);
    EXPECT_EQ(cloud.worldMatrix(), m);
    EXPECT_TRUE(cloud.worldCrs().isGeocentric());
}

TEST(DenseCloud, ClassFilterRestrictsRequests) {
    DenseCloud cloud;
    int announced = 0;
    struct Listener {
        int* count;
        void onFilter(DenseCloud*) { ++*count; }
    } listener{&announced};
    DenseCloud::filterChanged().connect(&listener, &Listener::onFilter);
    cloud.setClassFilter({2, 6});
    cloud.blockSignals(true);
    cloud.setClassFilter({2, 6});
    DenseCloud::filterChanged().disconnect(&listener);
    EXPECT_EQ(announced, 1);

    const struct {
        std::set<int> requested;
        bool ok;
        std::set<int> result;
    } cases[] = {{{3}, false, {}}, {{}, true, {2, 6}}, {{6, 7}, true, {6}}};
    for (const auto& c : cases) {
        std::set<int> result = {99};
        EXPECT_EQ(cloud.filteredClasses(c.requested, result), c.ok);
        EXPECT_EQ(result, c.result);
    }
    DenseCloud open;
    std::set<int> result;
    EXPECT_TRUE(open.filteredClasses({4}, result));
    EXPECT_EQ(result, (std::set<int>{4}));
}

TEST(DenseCloud, ClassMaskAndStatistics) {
    const std::vector<char> mask = classMask({-1, 3, 300});
    ASSERT_EQ(mask.size(), 256u);
    for (size_t k = 0; k < mask.size(); ++k) EXPECT_EQ(mask[k], k == 3 ? 1 : 0);
    EXPECT_TRUE(classMask({}).empty());

    DenseCloud::Statistics statistics;
    DenseTree::Point kept;
    kept.cls = 0x40 | 5;  // bit 6 does not change the class
    DenseTree::Point removed;
    removed.cls = 0x80 | 5;
    statistics.add(kept);
    statistics.add(removed);
    EXPECT_EQ(statistics.totalCount, 2u);
    EXPECT_EQ(statistics.validCount, 1u);
    EXPECT_EQ(statistics.pointCount[5], 1u);

    DenseCloud cloud;
    cloud.setStatistics(statistics, false);
    EXPECT_EQ(cloud.pointCount(), 1u);
    EXPECT_EQ(cloud.storedStatistics().totalCount, 0u);
}

}  // namespace
}  // namespace quarvel
