#include "document/raster/orthomosaic.h"

#include "core/file_utils.h"
#include "crs/coordinate_system.h"
#include "image/data_type.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// Records the orthomosaic notifications and reads the patches back from inside the
// notification, as the ortho view does when it redraws.
struct PatchListener {
    PatchListener() { FrameObject::modifiedSignal().connect(this, &PatchListener::onModified); }
    ~PatchListener() { FrameObject::modifiedSignal().disconnect(this); }
    PatchListener(const PatchListener&) = delete;
    PatchListener& operator=(const PatchListener&) = delete;

    void onModified(FrameObject* object, int flags) {
        if (auto* ortho = dynamic_cast<Orthomosaic*>(object)) {
            flags_seen.push_back(flags);
            keys_seen = ortho->patchKeys().size();
        }
    }

    std::vector<int> flags_seen;
    size_t keys_seen = 0;
};

void writeFile(const std::string& path, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'o');
}

std::shared_ptr<Orthomosaic::Patch> makePatch(std::set<uint32_t> keys) {
    auto patch = std::make_shared<Orthomosaic::Patch>();
    patch->image_keys = std::move(keys);
    return patch;
}

TEST(Orthomosaic, NewAndStoredStartStates) {
    Orthomosaic built;
    EXPECT_TRUE(built.isLoaded());
    EXPECT_TRUE(built.isModified());
    EXPECT_EQ(built.unsavedDataSize(), 1u);
    EXPECT_EQ(built.type(), 23);
    EXPECT_EQ(built.blendingMode(), AverageBlending);
    EXPECT_EQ(built.holeFillingDepth(), 4);
    EXPECT_EQ(built.dataType(), kDataTypeUInt8);
    const ChannelLayout layout = built.channelLayout();
    EXPECT_EQ(layout.count, 3);
    EXPECT_EQ(layout.roles.red, 0);
    EXPECT_EQ(layout.roles.green, 1);
    EXPECT_EQ(layout.roles.blue, 2);
    EXPECT_EQ(built.projection().radius, 1.0);
    EXPECT_FALSE(built.projection().crs.isValid());

    Orthomosaic stored("/some/orthomosaic.zip");
    EXPECT_FALSE(stored.isLoaded());
    EXPECT_FALSE(stored.isModified());
    EXPECT_EQ(stored.unsavedDataSize(), 0u);
    EXPECT_EQ(stored.path(), "/some/orthomosaic.zip");
}

TEST(Orthomosaic, PlainSettingsAndTilesChangeNothingElse) {
    Orthomosaic ortho("/x/orthomosaic.zip");
    PatchListener listener;
    ortho.setBlendingMode(MosaicBlending);
    ortho.setHoleFillingDepth(0);
    ortho.setDataType(kDataTypeUInt16);
    ChannelLayout rgba(ChannelLayout::RGBA);
    ortho.setChannelLayout(rgba);
    ortho.addTile({1, 2, 0, "/x/t1.tif", "/x/m1.tif"});
    ortho.setTiles({{0, 0, 2, "/x/t0.tif", ""}, {3, 4, 0, "", ""}});
    ortho.tiles()[1].x = 7;
    EXPECT_EQ(ortho.blendingMode(), MosaicBlending);
    EXPECT_EQ(ortho.holeFillingDepth(), 0);
    EXPECT_EQ(ortho.dataType(), kDataTypeUInt16);
    EXPECT_EQ(ortho.channelLayout(), rgba);
    ASSERT_EQ(ortho.tiles().size(), 2u);
    EXPECT_EQ(ortho.tiles()[0].level, 2);
    EXPECT_EQ(ortho.tiles()[1].x, 7u);
    EXPECT_FALSE(ortho.isModified());
    EXPECT_TRUE(listener.flags_seen.empty());
}

TEST(Orthomosaic, SetCrsKeepsProjectionMatrix) {
    Orthomosaic ortho;
    OrthoProjection projection;
    projection.matrix = matrix4x4<double>::identityMatrix();
    projection.matrix(0, 3) = 1000;
    projection.radius = 6.5;
    ortho.setProjection(projection);
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.initFromCode(4326));
    ortho.setCrs(wgs84);
    const OrthoProjection after = ortho.projection();
    EXPECT_EQ(after.matrix(0, 3), 1000);
    EXPECT_EQ(after.radius, 6.5);
    EXPECT_TRUE(after.crs.isValid());
    EXPECT_TRUE(ortho.crs().isValid());
}

TEST(Orthomosaic, PatchChangesMarkAndAnnounce) {
    // Changes read a stored mosaic first; one in memory marked saved stands for one read.
    Orthomosaic ortho;
    ortho.setModified(false, 0);
    PatchListener listener;

    EXPECT_FALSE(ortho.hasPatch(5));
    EXPECT_EQ(ortho.patch(5), nullptr);

    auto first = makePatch({1, 2});
    ortho.setPatch(5, first);
    EXPECT_TRUE(ortho.isModified());
    EXPECT_EQ(ortho.patch(5), first);  // shared, not copied
    // The listener read the patch keys back while the notification ran: the lock is free.
    EXPECT_EQ(listener.keys_seen, 1u);

    auto second = makePatch({3});
    ortho.setPatch(5, second);
    ortho.setPatch(5, second);
    ortho.setPatch(9, makePatch({}));
    EXPECT_EQ(ortho.patchKeys(), (std::set<uint32_t>{5, 9}));
    EXPECT_EQ(ortho.patch(5)->image_keys, (std::set<uint32_t>{3}));

    ortho.setModified(false, 0);
    ortho.removePatches({100, 200});  // none present: still marks and announces
    EXPECT_TRUE(ortho.isModified());
    ortho.removePatch(5);
    EXPECT_EQ(ortho.patchKeys(), (std::set<uint32_t>{9}));
    EXPECT_EQ(listener.flags_seen, (std::vector<int>(6, Orthomosaic::kPatchesChanged)));
}

TEST(Orthomosaic, ClearPatchesOnlyWhenThereAreSome) {
    // Changes read a stored mosaic first; one in memory marked saved stands for one read.
    Orthomosaic ortho;
    ortho.setModified(false, 0);
    PatchListener listener;
    ortho.clearPatches();
    EXPECT_FALSE(ortho.isModified());
    EXPECT_TRUE(listener.flags_seen.empty());

    ortho.setPatch(1, makePatch({4}));
    ortho.setModified(false, 0);
    listener.flags_seen.clear();
    ortho.clearPatches();
    EXPECT_TRUE(ortho.isModified());
    EXPECT_EQ(listener.flags_seen, std::vector<int>{Orthomosaic::kPatchesChanged});
    EXPECT_TRUE(ortho.patchKeys().empty());
}

TEST(Orthomosaic, RemoveOrthophotosQueuesFilesAndClearsPatches) {
    // Changes read a stored mosaic first; one in memory marked saved stands for one read.
    Orthomosaic empty;
    empty.setModified(false, 0);
    PatchListener listener;
    empty.removeOrthophotos();
    EXPECT_FALSE(empty.isModified());
    EXPECT_TRUE(listener.flags_seen.empty());

    // Changes read a stored mosaic first; one in memory marked saved stands for one read.
    Orthomosaic ortho;
    ortho.setModified(false, 0);
    ortho.addOrthophoto("/x/block0.zip");
    ortho.addOrthophoto("/x/block1.zip");
    ortho.setPatch(3, makePatch({7}));
    ortho.setModified(false, 0);
    listener.flags_seen.clear();
    EXPECT_TRUE(ortho.hasOrthophotos());

    ortho.removeOrthophotos();
    EXPECT_FALSE(ortho.hasOrthophotos());
    EXPECT_TRUE(ortho.orthophotoList().empty());
    EXPECT_TRUE(ortho.patchKeys().empty());
    EXPECT_EQ(ortho.pendingRemovals(),
              (std::vector<std::string>{"/x/block0.zip", "/x/block1.zip"}));
    EXPECT_TRUE(ortho.isModified());
    EXPECT_EQ(listener.flags_seen,
              (std::vector<int>{Orthomosaic::kPatchesChanged, Orthomosaic::kOrthophotosChanged}));

    // A second call has nothing left to remove.
    listener.flags_seen.clear();
    ortho.removeOrthophotos();
    EXPECT_TRUE(listener.flags_seen.empty());
    EXPECT_EQ(ortho.pendingRemovals().size(), 2u);
}

TEST(Orthomosaic, DataSizeCountsTilesMasksAndBlocks) {
    test::TempDir dir;
    writeFile(dir.file("t0.tif"), 100);
    writeFile(dir.file("m0.tif"), 30);
    writeFile(dir.file("t1.tif"), 50);
    writeFile(dir.file("block.zip"), 7);
    Orthomosaic ortho;
    ortho.addTile({0, 0, 0, dir.file("t0.tif"), dir.file("m0.tif")});
    ortho.addTile({1, 0, 0, dir.file("t1.tif"), ""});                  // no mask file
    ortho.addTile({2, 0, 0, dir.file("gone.tif"), dir.file("gone")});  // missing files count 0
    ortho.addOrthophoto(dir.file("block.zip"));
    EXPECT_EQ(ortho.dataSize(), 1u + 100 + 30 + 50 + 7);
    EXPECT_EQ(ortho.unsavedDataSize(), 1u);
}

TEST(Orthomosaic, TileQueriesUseThePixelCentreLevels) {
    Orthomosaic ortho;
    ortho.setSize(1000, 600);
    ortho.setTileSize(256, 256);
    ortho.setTileLevelCount(1);
    ortho.setLevelCount(3);
    ortho.setExtent(vector2<double>(0, 600), vector2<double>(1000, 0));
    ortho.addTile({3, 2, 0, "t", ""});
    // Tile (3, 2) covers level-0 columns 768..999 and rows 512..599.
    EXPECT_TRUE(ortho.hasTilesInBlock(0, 900, 550, 10, 10));
    EXPECT_FALSE(ortho.hasTilesInBlock(0, 0, 0, 700, 500));
    // The orthomosaic's coarser levels are centred on level-0 pixels, unlike the elevation's.
    EXPECT_NE(ortho.minCorner(1).x(), 0.0);
}

}  // namespace
}  // namespace quarvel
