#include "tasks/align_work_files.h"

#include "align/camera_block.h"
#include "core/exceptions.h"
#include "core/file_utils.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

std::vector<char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

template <class T>
T fieldAt(const std::vector<char>& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

template <class T>
void setField(std::vector<char>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

template <class F>
void expectFileError(F f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(CameraPartitionFile, LayoutOfTwoGroups) {
    test::TempDir dir;
    const std::string path = dir.file("align0.grp");
    saveCameraPartition({{5, 7}, {}}, path);
    const std::vector<char> bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 40u);
    EXPECT_EQ(fieldAt<uint64_t>(bytes, 0), 2u);
    EXPECT_EQ(fieldAt<uint64_t>(bytes, 8), 24u);
    EXPECT_EQ(fieldAt<uint64_t>(bytes, 16), 36u);
    EXPECT_EQ(fieldAt<uint32_t>(bytes, 24), 2u);
    EXPECT_EQ(fieldAt<uint32_t>(bytes, 28), 5u);
    EXPECT_EQ(fieldAt<uint32_t>(bytes, 32), 7u);
    EXPECT_EQ(fieldAt<uint32_t>(bytes, 36), 0u);
    EXPECT_EQ(loadCameraPartition(path), (std::vector<std::vector<uint32_t>>{{5, 7}, {}}));
    EXPECT_EQ(loadCameraPartitionGroup(0, path), (std::vector<uint32_t>{5, 7}));
    EXPECT_TRUE(loadCameraPartitionGroup(1, path).empty());
    EXPECT_FALSE(fileExists(path + ".tmp"));
}

TEST(CameraPartitionFile, ErrorsNameTheFile) {
    test::TempDir dir;
    const std::string empty = dir.file("empty.grp");
    saveCameraPartition({}, empty);
    EXPECT_EQ(fileBytes(empty).size(), 8u);
    EXPECT_TRUE(loadCameraPartition(empty).empty());
    try {
        loadCameraPartitionGroup(0, empty);
        ADD_FAILURE();
    } catch (const file_io_error&) {
        ADD_FAILURE() << "expected the range error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't load partition: out of range group index");
    }
    const std::string missing = dir.file("missing.grp");
    expectFileError([&] { loadCameraPartition(missing); }, "Can't open file: " + missing);

    // A group count or key count that the file cannot hold is damage, not an allocation.
    const std::string path = dir.file("bad.grp");
    saveCameraPartition({{5, 7}, {}}, path);
    std::vector<char> bytes = fileBytes(path);
    struct Case {
        const char* name;
        size_t offset;
        uint64_t value;
        bool wide;
    };
    const Case cases[] = {{"huge group count", 0, 1ull << 60, true},
                          {"offset past the end", 8, 1000, true},
                          {"huge key count", 24, 0xffffffffu, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> damaged = bytes;
        if (c.wide)
            setField<uint64_t>(damaged, c.offset, c.value);
        else
            setField<uint32_t>(damaged, c.offset, static_cast<uint32_t>(c.value));
        writeBytes(path, damaged);
        expectFileError([&] { loadCameraPartition(path); }, "Can't load partition: " + path);
    }
    bytes.resize(30);
    writeBytes(path, bytes);
    expectFileError([&] { loadCameraPartitionGroup(0, path); }, "Can't load partition: " + path);
}

TEST(MatchCountFile, RoundTripAndEmptyFile) {
    test::TempDir dir;
    const std::string path = dir.file("matches.dat");
    saveMatchCounts({}, path);
    EXPECT_EQ(fileBytes(path).size(), 8u);
    EXPECT_TRUE(loadMatchCounts(path).empty());
    const MatchCounts counts = {{{1, 2}, 30}, {{1, 9}, 4}, {{3, 4}, 100}};
    saveMatchCounts(counts, path);
    EXPECT_EQ(fileBytes(path).size(), 8u + 36u);
    EXPECT_EQ(loadMatchCounts(path), counts);
    std::vector<char> bytes = fileBytes(path);
    setField<uint64_t>(bytes, 0, 4);
    writeBytes(path, bytes);
    expectFileError([&] { loadMatchCounts(path); }, "Can't load match counts: " + path);
}

TEST(MergingGroupFile, RoundTripAndOutOfRangeGroup) {
    test::TempDir dir;
    const std::string path = dir.file("align1.grp");
    MergingEntry a;
    a.block = 2;
    a.matrix(0, 3) = 5.5;
    MergingEntry b;
    b.block = 0;
    saveMergingGroups({{a, b}, {}}, path);
    EXPECT_EQ(fileBytes(path).size(), 8u + 16u + 4u + 2u * 132u + 4u);
    const auto groups = loadMergingGroups(path);
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0].size(), 2u);
    EXPECT_EQ(groups[0][0].block, 2);
    EXPECT_EQ(groups[0][0].matrix, a.matrix);
    EXPECT_EQ(loadMergingGroup(1, path).size(), 0u);
    expectFileError([&] { loadMergingGroup(2, path); }, "Can't load group: " + path);
}

TEST(BlockIndexFile, RoundTripAndNegativeEntries) {
    test::TempDir dir;
    const std::string path = dir.file("blocks0.dat");
    const BlockIndex index = {{0, 0}, {0, 1}, {3, 0}};
    saveBlockIndex(index, path);
    EXPECT_EQ(fileBytes(path).size(), 8u + 24u);
    EXPECT_EQ(loadBlockIndex(path), index);
    std::vector<char> bytes = fileBytes(path);
    setField<int32_t>(bytes, 12, -4);
    writeBytes(path, bytes);
    expectFileError([&] { loadBlockIndex(path); }, "Can't load block index: " + path);
}

// A block with one element of every kind, two points of which one is invalid.
std::shared_ptr<CameraBlock> sampleBlock() {
    auto block = std::make_shared<CameraBlock>();
    SFM::Antenna antenna;
    antenna.sensorKey = 3;
    antenna.location = vector3<double>(0.1, 0.2, 0.3);
    antenna.fixed = true;
    block->antennas.push_back(antenna);
    SFM::Sensor sensor;
    sensor.key = 3;
    sensor.calibration = Calibration(0, 4000, 3000);
    sensor.calibration.f = 3500;
    sensor.calibration.brown.k1 = -0.05;
    sensor.imageRegion[0] = 0;
    sensor.imageRegion[1] = 0;
    sensor.imageRegion[2] = 4000;
    sensor.imageRegion[3] = 3000;
    sensor.initialized = true;
    sensor.fitFlags = 0x1ff;
    block->sensors.push_back(sensor);
    SFM::Station station;
    station.key = 8;
    station.center = vector3<double>(1, 2, 3);
    station.positioned = true;
    block->stations.push_back(station);
    for (int k = 0; k < 2; ++k) {
        SFM::Camera camera;
        camera.rotation = matrix3x3<double>::identityMatrix();
        camera.key = 10 + k;
        camera.aligned = k == 0;
        camera.antennaIndex = 0;
        camera.stationIndex = k == 0 ? 0 : 7;  // 7: no station
        camera.hasLocationReference = k == 0;
        camera.referenceLocation = vector3<double>(4, 5, 6);
        camera.locationWeight = matrix3x3<double>::identityMatrix();
        block->cameras.push_back(camera);
        SFM::Image image;
        image.cameraIndex = k;
        image.sensorIndex = 0;
        image.key = 10 + k;
        image.rollingShutter =
            RollingShutter(vector3<double>(0.001, 0, 0), vector3<double>(0, 0.2, 0));
        block->images.push_back(image);
    }
    SFM::ControlPoint cp;
    cp.position = vector3<double>(7, 8, 9);
    cp.hasReference = true;
    cp.referenceLocation = vector3<double>(7, 8, 9.5);
    cp.projections.push_back({1, vector2<double>(100.5, 200.25), 1.0});
    block->controlPoints.push_back(cp);
    SFM::Scalebar bar;
    bar.index1 = 0;
    bar.index2 = 0;
    bar.kind2 = 1;
    bar.distance = 2.5;
    bar.weight = 10;
    block->scalebars.push_back(bar);
    block->tracks = {{40}, {41}};
    SFM::Point invalid;
    invalid.track = 0;
    SFM::Point valid;
    valid.track = 1;
    valid.flags = SFM::kPointValid;
    valid.position = vector3<double>(-1, 0.5, 12);
    valid.pixelSize = 0.01;
    block->points = {invalid, valid};
    block->chunkScale = 2.0;
    block->hasChunkScale = true;
    block->chunkTranslation = vector3<double>(9, 9, 9);  // not present: not restored
    block->sigma0 = 0.7;
    return block;
}

TEST(CameraBlockFile, RecordSizesAndRoundTrip) {
    test::TempDir dir;
    const std::string path = dir.file("blocks0_0.dat");
    auto empty = std::make_shared<CameraBlock>();
    EXPECT_EQ(cameraBlockSerializedSize(*empty), 196u);
    auto block = sampleBlock();
    const uint64_t size = cameraBlockSerializedSize(*block);
    EXPECT_EQ(size, 196u + 248 + 288 + 36 + 2 * 320 + 2 * 68 + 144 + 32 + 32 + 44);
    saveCameraBlocks({empty, block}, path);
    const std::vector<char> bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 8u + 16u + 196u + size);
    EXPECT_EQ(fieldAt<uint64_t>(bytes, 8), 24u);
    EXPECT_EQ(fieldAt<uint64_t>(bytes, 16), 24u + 196u);

    const auto blocks = loadCameraBlocks(path);
    ASSERT_EQ(blocks.size(), 2u);
    const CameraBlock& b = *blocks[1];
    ASSERT_EQ(b.cameras.size(), 2u);
    EXPECT_EQ(b.antennas[0].sensorKey, 3u);
    EXPECT_TRUE(b.antennas[0].fixed);
    EXPECT_EQ(b.sensors[0].calibration.width, 4000u);
    EXPECT_EQ(b.sensors[0].calibration.f, 3500);
    EXPECT_EQ(b.sensors[0].calibration.brown.k1, -0.05);
    EXPECT_EQ(b.sensors[0].fitFlags, 0x1ffu);
    EXPECT_EQ(b.stations[0].key, 8);
    EXPECT_TRUE(b.stations[0].positioned);
    EXPECT_EQ(b.cameras[0].stationIndex, 0u);
    EXPECT_GE(b.cameras[1].stationIndex, b.stations.size());
    EXPECT_TRUE(b.cameras[0].aligned);
    EXPECT_EQ(b.cameras[0].referenceLocation, vector3<double>(4, 5, 6));
    // Without its flag the location reference comes back as a default camera holds it.
    EXPECT_EQ(b.cameras[1].referenceLocation, SFM::Camera().referenceLocation);
    EXPECT_EQ(b.images[1].cameraIndex, 1u);
    EXPECT_EQ(b.images[1].rollingShutter.O, vector3<double>(0, 0.2, 0));
    ASSERT_EQ(b.controlPoints[0].projections.size(), 1u);
    EXPECT_EQ(b.controlPoints[0].projections[0].image, 1u);
    EXPECT_EQ(b.controlPoints[0].projections[0].point.e[1], 200.25);
    EXPECT_EQ(b.scalebars[0].kind2, 1);
    EXPECT_EQ(b.scalebars[0].distance, 2.5);
    ASSERT_EQ(b.points.size(), 1u);
    EXPECT_EQ(b.points[0].track, 0u);
    EXPECT_EQ(b.tracks[0].id, 41u);
    EXPECT_EQ(b.points[0].position, vector3<double>(-1, 0.5, 12));
    EXPECT_TRUE(b.hasChunkScale);
    EXPECT_EQ(b.chunkScale, 2.0);
    EXPECT_EQ(b.chunkTranslation, vector3<double>());
    EXPECT_EQ(b.sigma0, 0.7);

    CameraBlock single;
    loadCameraBlock(path, 1, single);
    EXPECT_EQ(single.cameras.size(), 2u);
    expectFileError([&] { loadCameraBlock(path, 2, single); }, "Can't load block: " + path);
}

TEST(CameraBlockFile, DamagedRecordsAreRefused) {
    test::TempDir dir;
    const std::string path = dir.file("blocks1_0.dat");
    saveCameraBlocks({sampleBlock()}, path);
    const std::vector<char> bytes = fileBytes(path);
    // Offsets inside the record (after the 16-byte table) of fields that size or index.
    const size_t record = 16;
    const size_t cameras = record + 8 + 248 + 8 + 288 + 8 + 36;  // camera count
    const size_t images = cameras + 8 + 2 * 320;                 // image count
    struct Case {
        const char* name;
        size_t offset;
        int64_t value;
        bool wide;
    };
    const Case cases[] = {
        {"huge antenna count", record, 1ll << 58, true},
        {"huge camera count", cameras, 0x10000000000ll, true},
        {"camera antenna out of range", cameras + 8 + 72, 5, false},
        {"station out of range", cameras + 8 + 76, 3, false},
        {"image camera out of range", images + 8, 9, false},
        {"image sensor negative", images + 8 + 4, -2, false},
        {"truncated", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> damaged = bytes;
        if (c.offset == 0)
            damaged.resize(damaged.size() - 10);
        else if (c.wide)
            setField<int64_t>(damaged, c.offset, c.value);
        else
            setField<int32_t>(damaged, c.offset, static_cast<int32_t>(c.value));
        writeBytes(path, damaged);
        expectFileError([&] { loadCameraBlocks(path); }, "Can't load blocks: " + path);
    }
}

TEST(CameraBlockFile, UnwritableFolderGivesTheCreateMessage) {
    test::TempDir dir;
    const std::string path = dir.file("missing/blocks0_0.dat");
    expectFileError([&] { saveCameraBlocks({}, path); }, "Can't create file: " + path);
}

}  // namespace
}  // namespace quarvel
