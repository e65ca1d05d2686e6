#include "document/raster/elevation.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// Records the palette notifications of the elevation models and reads the palette back from
// inside the notification, as a view refreshing its colours does.
struct PaletteListener {
    PaletteListener() { FrameObject::modifiedSignal().connect(this, &PaletteListener::onModified); }
    ~PaletteListener() { FrameObject::modifiedSignal().disconnect(this); }
    PaletteListener(const PaletteListener&) = delete;
    PaletteListener& operator=(const PaletteListener&) = delete;

    void onModified(FrameObject* object, int flags) {
        flags_seen.push_back(flags);
        if (auto* elevation = dynamic_cast<Elevation*>(object)) {
            entries_seen = elevation->palette().entries.size();
        }
    }

    std::vector<int> flags_seen;
    size_t entries_seen = 0;
};

void writeFile(const std::string& path, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'e');
}

bool exists(const std::string& path) {
    FileInfo info;
    return fileInfo(path, info);
}

// A chunk with one frame whose folder exists on disk.
struct FrameOnDisk {
    explicit FrameOnDisk(const test::TempDir& dir) {
        chunk = Chunk::create();
        frame = chunk->addFrame(0);
        createDirectory(dir.file("0"));
        frame->setPath(dir.file("0/frame.zip"));
    }
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
};

std::shared_ptr<Elevation> builtModel() {
    auto model = std::make_shared<Elevation>();
    model->setExtent({500000, 4100000}, {501000, 4099000});
    model->setSize(2000, 2000);
    model->setTileSize(4096, 4096);
    model->setLevelCount(3);
    model->setTileLevelCount(3);
    model->setValueRange(12.5f, 340.25f);
    model->setNodataValue(-9999.0f);
    return model;
}

TEST(Elevation, NewModelIsLoadedModifiedAndEmpty) {
    Elevation model;
    EXPECT_TRUE(model.isLoaded());
    EXPECT_TRUE(model.isModified());
    EXPECT_EQ(model.type(), AssetType::Elevation);
    EXPECT_EQ(model.dataSize(), 1u);
    EXPECT_EQ(model.unsavedDataSize(), 1u);
    EXPECT_EQ(model.nodataValue(), -32767.0f);
    EXPECT_GT(model.minValue(), model.maxValue());
    EXPECT_TRUE(model.tiles().empty());
    EXPECT_FALSE(model.projection().crs.isValid());
    EXPECT_EQ(model.projection().radius, 1.0);
    EXPECT_TRUE(model.palette().entries.empty());
}

TEST(Elevation, ModelNamedByAnArchiveWaitsForItsLoad) {
    Elevation model("/data/chunk/0/elevation/elevation.zip");
    EXPECT_FALSE(model.isLoaded());
    EXPECT_FALSE(model.isModified());
    EXPECT_EQ(model.unsavedDataSize(), 0u);
    EXPECT_EQ(model.path(), "/data/chunk/0/elevation/elevation.zip");
}

TEST(Elevation, GeometryFollowsTheFixedCornerRule) {
    auto model = builtModel();
    // The plain plane: metres per unit 1, pixels of 0.5 m.
    EXPECT_EQ(model->width(1), 1000u);
    EXPECT_EQ(model->minCorner(2), model->minCorner(0));
    EXPECT_DOUBLE_EQ(model->resolution(0), 0.5);
    EXPECT_DOUBLE_EQ(model->resolution(2), 2.0);
    EXPECT_FALSE(model->hasTilesInBlock(0, 0, 0, 100, 100));
    model->addTile({0, 0, 0, "/tiles/a.tif"});
    EXPECT_TRUE(model->hasTilesInBlock(0, 0, 0, 100, 100));
}

TEST(Elevation, CrsReplacesOnlyTheCoordinateSystem) {
    Elevation model;
    OrthoProjection projection;
    projection.matrix(0, 3) = 250.0;
    projection.type = OrthoProjection::Cylindrical;
    projection.radius = 7.5;
    model.setProjection(projection);
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    model.setCrs(wgs84);
    const OrthoProjection stored = model.projection();
    EXPECT_EQ(stored.crs, wgs84);
    EXPECT_EQ(model.crs(), wgs84);
    EXPECT_EQ(stored.matrix(0, 3), 250.0);
    EXPECT_EQ(stored.type, OrthoProjection::Cylindrical);
    EXPECT_EQ(stored.radius, 7.5);
}

TEST(Elevation, PaletteChangesAreMarkedAndAnnounced) {
    // A stored model is read before its palette changes; one in memory marked saved stands for
    // one already read.
    Elevation model;
    model.setModified(false, 0);
    PaletteListener listener;
    model.setPalette(Palette());
    EXPECT_TRUE(listener.flags_seen.empty()) << "an equal palette changes nothing";
    EXPECT_FALSE(model.isModified());

    const Palette heat(1);
    model.setPalette(heat);
    EXPECT_TRUE(model.isModified());
    EXPECT_EQ(listener.flags_seen, std::vector<int>{256});
    EXPECT_EQ(listener.entries_seen, heat.entries.size());
    EXPECT_EQ(model.palette(), heat);

    model.setPalette(heat);
    EXPECT_EQ(listener.flags_seen.size(), 1u);
}

TEST(Elevation, DataSizeCountsTheTileFiles) {
    test::TempDir dir;
    writeFile(dir.file("t0.tif"), 300);
    writeFile(dir.file("t1.tif"), 700);
    auto model = builtModel();
    model->addTile({0, 0, 0, dir.file("t0.tif")});
    model->addTile({1, 0, 0, dir.file("t1.tif")});
    model->addTile({0, 0, 3, dir.file("missing.tif")});
    EXPECT_EQ(model->dataSize(), 1001u);
}

TEST(Elevation, CloneWithoutTilesMakesTheFolderAndInstallsTheCopy) {
    test::TempDir dir;
    FrameOnDisk target(dir);
    auto model = builtModel();
    model->setPalette(Palette(1));
    test::RecordingProgress progress;

    auto copy = std::dynamic_pointer_cast<Elevation>(model->clone(target.frame, -1, progress));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->path(), dir.file("0/elevation/elevation.zip"));
    EXPECT_TRUE(copy->isModified());
    EXPECT_TRUE(copy->tiles().empty());
    EXPECT_EQ(copy->width(0), 2000u);
    EXPECT_EQ(copy->maxCorner(0), model->maxCorner(0));
    EXPECT_EQ(copy->levelCount(), 3);
    EXPECT_EQ(copy->minValue(), 12.5f);
    EXPECT_EQ(copy->nodataValue(), -9999.0f);
    // Save-as copies products through clone: a copy without the palette would lose the user's
    // colouring in the new project.
    EXPECT_EQ(copy->palette(), Palette(1));
    EXPECT_EQ(target.frame->chunkActiveAsset(AssetType::Elevation), copy);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 100);

    // A second copy under an explicit key takes the next free folder.
    target.frame->chunk()->addAsset(AssetType::Elevation, 7);
    auto second = model->clone(target.frame, 7, progress);
    EXPECT_EQ(second->path(), dir.file("0/elevation.1/elevation.zip"));
    EXPECT_EQ(target.frame->asset(AssetType::Elevation, 7), second);
}

TEST(Elevation, CloneCopiesTileFilesWithRisingProgress) {
    test::TempDir dir;
    createDirectory(dir.file("src"));
    writeFile(dir.file("src/a.tif"), 1000);
    writeFile(dir.file("src/b.tif"), 3000);
    FrameOnDisk target(dir);
    auto model = builtModel();
    model->addTile({0, 0, 0, dir.file("src/a.tif")});
    model->addTile({0, 0, 3, dir.file("src/b.tif")});
    test::RecordingProgress progress;

    auto copy = std::dynamic_pointer_cast<Elevation>(model->clone(target.frame, -1, progress));
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->tiles().size(), 2u);
    EXPECT_EQ(copy->tiles()[0].path, dir.file("0/elevation/a.tif"));
    EXPECT_EQ(copy->tiles()[1].path, dir.file("0/elevation/b.tif"));
    EXPECT_EQ(copy->tiles()[1].level, 3);
    EXPECT_EQ(copy->dataSize(), 4001u);
    // The tiles share [100/4001, 100] by size; the report never falls and ends at 100.
    ASSERT_FALSE(progress.values.empty());
    EXPECT_GE(progress.values.front(), 100.0 / 4001 - 1e-9);
    for (size_t i = 1; i < progress.values.size(); ++i) {
        EXPECT_GE(progress.values[i], progress.values[i - 1] - 1e-9);
    }
    EXPECT_EQ(progress.values.back(), 100);
}

TEST(Elevation, FailedCloneLeavesNothingBehind) {
    test::TempDir dir;
    createDirectory(dir.file("src"));
    writeFile(dir.file("src/a.tif"), 100);
    writeFile(dir.file("src/c.tif"), 100);
    FrameOnDisk target(dir);
    auto model = builtModel();
    model->addTile({0, 0, 0, dir.file("src/a.tif")});
    model->addTile({1, 0, 0, dir.file("src/gone.tif")});
    model->addTile({2, 0, 0, dir.file("src/c.tif")});

    try {
        model->clone(target.frame, -1, ProgressCallback());
        FAIL() << "no exception";
    } catch (const null_elevation& e) {
        EXPECT_STREQ(e.what(), "Null elevation");
    }
    EXPECT_FALSE(exists(dir.file("0/elevation/a.tif")));
    EXPECT_FALSE(exists(dir.file("0/elevation/gone.tif")));
    EXPECT_FALSE(exists(dir.file("0/elevation")));
    EXPECT_FALSE(target.frame->chunkActiveAsset(AssetType::Elevation));
}

// Cancels at the first progress report.
struct CancellingProgress : ProgressCallback {
    void progress(double /*percent*/) const override { throw aborted(); }
};

TEST(Elevation, CancelledCloneLeavesNothingBehind) {
    test::TempDir dir;
    createDirectory(dir.file("src"));
    writeFile(dir.file("src/a.tif"), 100);
    FrameOnDisk target(dir);
    auto model = builtModel();
    model->addTile({0, 0, 0, dir.file("src/a.tif")});
    EXPECT_THROW(model->clone(target.frame, -1, CancellingProgress()), aborted);
    EXPECT_FALSE(exists(dir.file("0/elevation/a.tif")));
    EXPECT_FALSE(exists(dir.file("0/elevation")));
}

TEST(Elevation, CloneConfinesTileCopiesToTheNewFolder) {
    test::TempDir dir;
    FrameOnDisk target(dir);
    auto model = builtModel();
    // A damaged document naming a folder as a tile: no file name, nothing may be written.
    model->addTile({0, 0, 0, dir.file("src/..")});
    EXPECT_THROW(model->clone(target.frame, -1, ProgressCallback()), null_elevation);
    EXPECT_FALSE(exists(dir.file("0/elevation")));
}

TEST(Elevation, CloneNeedsAFrameFolder) {
    auto chunk = Chunk::create();
    auto unsaved = chunk->addFrame(0);
    Elevation model;
    EXPECT_THROW(model.clone(unsaved, -1, ProgressCallback()), null_elevation);
    EXPECT_THROW(model.clone(nullptr, -1, ProgressCallback()), null_frame);
}

}  // namespace
}  // namespace quarvel
