#include "core/exceptions.h"
#include "core/progress.h"
#include "core/xml_document.h"
#include "document/pointcloud/point_cloud.h"
#include "document/pointcloud/point_cloud_ply.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using Point = PointCloud::Point;
using Projection = PointCloud::Projection;

// Stands in for the archive layer: each "entry" is a file of its own, found by the position the
// point cloud keeps for it.
class EntryFiles {
public:
    explicit EntryFiles(const test::TempDir& dir) : dir_(dir) {
        PointCloud::setEntryOpener([this](const std::string& archive, uint64_t position) {
            opened_archive = archive;
            std::unique_ptr<std::istream> in;
            const auto it = files_.find(position);
            if (it != files_.end())
                in = std::make_unique<std::ifstream>(it->second, std::ios::binary);
            return in;
        });
    }
    ~EntryFiles() { PointCloud::setEntryOpener(nullptr); }

    // Stores bytes as a new entry and returns its position.
    uint64_t add(const std::string& bytes) {
        const uint64_t position = 1000 * (files_.size() + 1);
        const std::string path = dir_.file("entry" + std::to_string(position));
        std::ofstream(path, std::ios::binary) << bytes;
        files_[position] = path;
        return position;
    }

    std::string opened_archive;

private:
    const test::TempDir& dir_;
    std::map<uint64_t, std::string> files_;
};

template <typename Part>
std::shared_ptr<Part> storedPart(EntryFiles& files, const std::string& bytes, uint64_t count) {
    auto part = std::make_shared<Part>();
    part->count = count;
    part->entrySize = bytes.size();
    part->entryPosition = files.add(bytes);
    part->loaded = false;
    part->modified = false;
    return part;
}

// Tracks with colours 10*t, 10*t+1, 10*t+2; points on a line, some invalid, one at infinity;
// projections for three cameras with sizes and keypoint indices.
std::shared_ptr<PointCloud> syntheticCloud() {
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->colors.resize(6, ChannelLayout(ChannelLayout::RGB), 2);
    for (uint64_t t = 0; t < 6; ++t)
        for (int c = 0; c < 3; ++c) tracks->colors.setValue(t, c, 10.0 * t + c);
    cloud->setTracks(tracks);
    auto points = std::make_shared<PointCloud::Points>();
    for (uint32_t t = 0; t < 6; ++t)
        points->data.push_back({0.5f * t, -1.25f * t, 3.0f + t, 1.0f, t == 4 ? 0u : 1u, t});
    points->data[2].w = 0.0f;  // a direction
    cloud->setPoints(points);
    for (uint32_t key : {3u, 7u, 12u}) {
        auto list = std::make_shared<PointCloud::Projections>();
        for (int32_t t = 0; t < 6; ++t)
            if ((t + static_cast<int32_t>(key)) % 3 != 0)
                list->data.push_back({100.5f + t, 200.25f * key, 1.5f * t, t, 40 + t});
        cloud->setProjections(key, list);
    }
    return cloud;
}

TEST(PointCloudArchive, SyntheticCloudSurvivesSaveAndReloadExactly) {
    test::TempDir dir;
    EntryFiles files(dir);
    const std::shared_ptr<PointCloud> original = syntheticCloud();
    const std::string archive = dir.file("point_cloud/point_cloud.zip");

    std::ostringstream tracks_out, points_out;
    writeTracksPly(original->tracks().get(), ProgressCallback(), tracks_out);
    writePointsPly(original->points().get(), ProgressCallback(), points_out);

    PointCloud stored(archive);
    stored.setTracks(storedPart<PointCloud::Tracks>(files, tracks_out.str(), 6));
    stored.setPoints(storedPart<PointCloud::Points>(files, points_out.str(), 6));
    for (uint32_t key : original->cameraKeys()) {
        std::ostringstream out;
        writeProjectionsPly(original->projectionsByKey(key, true).get(), out, true);
        stored.setProjections(key, storedPart<PointCloud::Projections>(files, out.str(), 0));
    }

    // Nothing is read until the data are asked for: sizes and counts come from the entries.
    EXPECT_EQ(stored.trackCount(), 6u);
    EXPECT_FALSE(stored.storedPoints()->loaded);
    EXPECT_TRUE(files.opened_archive.empty());

    const auto tracks = stored.tracks();
    EXPECT_EQ(files.opened_archive, archive);
    EXPECT_EQ(tracks->colors.bytes(), original->tracks()->colors.bytes());
    EXPECT_EQ(tracks->colors.dataType(), 2);
    EXPECT_EQ(tracks->colors.roles(), original->tracks()->colors.roles());

    // Only the valid points are stored; they come back valid and unselected.
    const auto points = stored.points();
    std::vector<Point> expected;
    for (const Point& p : original->points()->data)
        if (p.flags & 1u) expected.push_back(p);
    ASSERT_EQ(points->data.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::memcmp(&points->data[i], &expected[i], sizeof(Point)), 0) << i;
    }
    for (uint32_t key : original->cameraKeys()) {
        const auto want = original->projectionsByKey(key, true)->data;
        const auto got = stored.projectionsByKey(key, false);
        ASSERT_EQ(got->data.size(), want.size());
        EXPECT_EQ(std::memcmp(got->data.data(), want.data(), want.size() * sizeof(Projection)), 0);
        // Read without keeping: the stored list stays unloaded.
        EXPECT_FALSE(stored.storedProjections(key)->loaded);
    }
    EXPECT_EQ(stored.validPointCount(), 5);
}

TEST(PointCloudArchive, PointsEntryLayout) {
    PointCloud::Points points;
    for (uint32_t t = 0; t < 10; ++t) points.data.push_back({1, 2, 3, 1, t < 3 ? 0u : 1u, t});
    std::ostringstream out;
    writePointsPly(&points, ProgressCallback(), out);
    const std::string header =
        "ply\nformat binary_little_endian 1.0\nelement vertex 7\nproperty float x\n"
        "property float y\nproperty float z\nproperty uint id\nend_header\n";
    EXPECT_EQ(out.str().substr(0, header.size()), header);
    EXPECT_EQ(out.str().size(), header.size() + 7 * 16);

    // One point at infinity, even an invalid one, adds w to every record.
    points.data[0].w = 0;
    std::ostringstream with_w;
    writePointsPly(&points, ProgressCallback(), with_w);
    EXPECT_NE(with_w.str().find("property float z\nproperty float w\nproperty uint id\n"),
              std::string::npos);
    EXPECT_EQ(with_w.str().size(), header.size() + std::strlen("property float w\n") + 7 * 20);
}

TEST(PointCloudArchive, ProjectionColumnsFollowTheData) {
    struct Case {
        const char* name;
        float size;
        bool keypoint;
        const char* properties;
    };
    const Case cases[] = {
        {"plain", 0.0f, false, "property float x\nproperty float y\nproperty int id\n"},
        {"sized",
         2.5f,
         false,
         "property float x\nproperty float y\nproperty float size\nproperty int id\n"},
        {"nan size",
         std::nanf(""),
         false,
         "property float x\nproperty float y\nproperty float size\nproperty int id\n"},
        {"keypoints",
         0.0f,
         true,
         "property float x\nproperty float y\nproperty int id\nproperty int keypoint\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointCloud::Projections list;
        list.data = {{1, 2, 0, 0, 5}, {3, 4, c.size, 1, 6}};
        std::ostringstream out;
        writeProjectionsPly(&list, out, c.keypoint);
        const std::string want = std::string(
                                     "ply\nformat binary_little_endian 1.0\n"
                                     "element vertex 2\n") +
                                 c.properties + "end_header\n";
        EXPECT_EQ(out.str().substr(0, want.size()), want);
    }
}

TEST(PointCloudArchive, TrackColoursOfSixtyFourBitIntegersCannotBeWritten) {
    PointCloud::Tracks tracks;
    tracks.colors.resize(2, ChannelLayout(ChannelLayout::RGB), 10);
    std::ostringstream out;
    try {
        writeTracksPly(&tracks, ProgressCallback(), out);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "tracks_export_ply(): incorrect color type");
    }
    EXPECT_THROW(writeTracksPly(nullptr, ProgressCallback(), out), null_point_cloud_tracks);
}

TEST(PointCloudArchive, ReadsAsciiAndBigEndianEntries) {
    std::istringstream ascii(
        "ply\nformat ascii 1.0\ncomment made by hand\nelement camera 1\nproperty float f\n"
        "element vertex 2\nproperty double x\nproperty float y\nproperty short size\n"
        "property int id\nend_header\n9\n1.5 2 3 4\n-1 -2 0 -1\n");
    PointCloud::Projections list;
    ASSERT_TRUE(readProjectionsPly(&list, ascii));
    ASSERT_EQ(list.data.size(), 2u);
    EXPECT_EQ(list.data[0].x, 1.5f);
    EXPECT_EQ(list.data[0].size, 3.0f);
    EXPECT_EQ(list.data[0].track, 4);
    EXPECT_EQ(list.data[0].keypoint, -1);
    EXPECT_EQ(list.data[1].track, -1);

    std::string big =
        "ply\nformat binary_big_endian 1.0\nelement vertex 1\nproperty ushort red\n"
        "property ushort nir\nend_header\n";
    big += std::string("\x01\x02\x03\x04", 4);
    std::istringstream in(big);
    PointCloud::Tracks tracks;
    ASSERT_TRUE(readTracksPly(&tracks, ProgressCallback(), in));
    EXPECT_EQ(tracks.colors.dataType(), 4);
    EXPECT_EQ(tracks.colors.channelCount(), 2);
    EXPECT_EQ(tracks.colors.roles().red, 0);
    EXPECT_EQ(tracks.colors.roles().nir, 1);
    EXPECT_EQ(tracks.colors.value(0, 0), 0x0102);
    EXPECT_EQ(tracks.colors.value(0, 1), 0x0304);
}

TEST(PointCloudArchive, CorruptEntriesRaiseTheLoadErrorWithTheArchivePath) {
    const std::string head = "ply\nformat binary_little_endian 1.0\n";
    const std::string props =
        "property float x\nproperty float y\nproperty float z\n"
        "property uint id\nend_header\n";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"not ply", "PK\x03\x04 garbage"},
        {"truncated records", head + "element vertex 3\n" + props + std::string(20, '\0')},
        {"count beyond the file", head + "element vertex 4611686018427387903\n" + props},
        {"count overflowing 64 bits", head + "element vertex 99999999999999999999\n" + props},
        {"unknown type", head + "element vertex 1\nproperty quad x\nend_header\n"},
        {"no end of header", head + "element vertex 1\n"},
        {"list property", head + "element vertex 1\nproperty list uchar int v\nend_header\n"},
    };
    test::TempDir dir;
    EntryFiles files(dir);
    const std::string archive = dir.file("point_cloud.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointCloud cloud(archive);
        cloud.setPoints(storedPart<PointCloud::Points>(files, c.bytes, 3));
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                cloud.points();
                FAIL() << "no exception";
            } catch (const file_io_error& e) {
                EXPECT_EQ(std::string(e.what()), "Can't load points: " + archive);
            }
            EXPECT_FALSE(cloud.storedPoints()->loaded);
        }
    }
    // Colours need at least one colour property.
    PointCloud cloud(archive);
    cloud.setTracks(storedPart<PointCloud::Tracks>(
        files, head + "element vertex 1\nproperty uchar alpha\nend_header\nx", 1));
    EXPECT_THROW(
        {
            try {
                cloud.tracks();
            } catch (const file_io_error& e) {
                EXPECT_EQ(std::string(e.what()), "Can't load tracks: " + archive);
                throw;
            }
        },
        file_io_error);
}

TEST(PointCloudArchive, EntryLimitBoundsTheCountOfAPartInsideALargerFile) {
    // Three records claimed, but the entry (as the archive index sizes it) holds only one; the
    // bytes after it belong to the next entry.
    const std::string head =
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty int id\nend_header\n";
    const std::string bytes = head + std::string(12, '\0');
    std::istringstream in(bytes);
    PointCloud::Projections list;
    EXPECT_FALSE(readProjectionsPly(&list, in, head.size() + 4));
    std::istringstream whole(bytes);
    EXPECT_TRUE(readProjectionsPly(&list, whole, bytes.size()));
    EXPECT_EQ(list.data.size(), 3u);
}

// An entry stream that cannot seek, as a compressed archive entry may be.
class ForwardOnlyBuffer : public std::stringbuf {
public:
    explicit ForwardOnlyBuffer(const std::string& bytes) : std::stringbuf(bytes) {}

protected:
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
        return pos_type(off_type(-1));
    }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(off_type(-1)); }
};

TEST(PointCloudArchive, StreamsThatCannotSeekAreBoundedByTheEntrySize) {
    PointCloud::Projections original;
    original.data = {{1, 2, 0, 0, 3}, {4, 5, 0, 1, 6}};
    std::ostringstream out;
    writeProjectionsPly(&original, out, true);
    const std::string bytes = out.str();
    {
        ForwardOnlyBuffer buffer(bytes);
        std::istream in(&buffer);
        PointCloud::Projections list;
        ASSERT_TRUE(readProjectionsPly(&list, in, bytes.size()));
        EXPECT_EQ(list.data.size(), 2u);
        EXPECT_EQ(list.data[1].keypoint, 6);
    }
    {
        // Without a limit nothing bounds the count, so nothing is read.
        ForwardOnlyBuffer buffer(bytes);
        std::istream in(&buffer);
        PointCloud::Projections list;
        EXPECT_FALSE(readProjectionsPly(&list, in));
    }
}

TEST(PointCloudArchive, WithoutAnArchiveLayerStoredPartsCannotBeRead) {
    PointCloud cloud("/nonexistent/point_cloud.zip");
    auto part = std::make_shared<PointCloud::Projections>();
    part->loaded = part->modified = false;
    cloud.setProjections(4, part);
    try {
        cloud.projectionsByKey(4, true);
        FAIL() << "no exception";
    } catch (const file_io_error& e) {
        EXPECT_STREQ(e.what(), "Can't load projections: /nonexistent/point_cloud.zip");
    }
}

TEST(PointCloudArchive, DocumentNamesThePartsAndReloadsThem) {
    test::TempDir dir;
    EntryFiles files(dir);
    const std::shared_ptr<PointCloud> original = syntheticCloud();

    // Entries as the archive writer would lay them down, and its index of them.
    KeypointBlock::EntryIndex index;
    PointCloudDocument content;
    content.dataType = 4;
    content.bands = {{"Red"}, {"Green"}, {"Blue"}, {"NIR"}};
    auto add = [&](const std::string& name, const std::string& bytes) {
        index[name] = {bytes.size(), files.add(bytes)};
    };
    std::ostringstream tracks_out, points_out;
    writeTracksPly(original->tracks().get(), ProgressCallback(), tracks_out);
    writePointsPly(original->points().get(), ProgressCallback(), points_out);
    add("tracks.ply", tracks_out.str());
    add("points.ply", points_out.str());
    content.tracks = {"tracks.ply", 6};
    content.points = {"points.ply", 6};
    for (uint32_t key : original->cameraKeys()) {
        std::ostringstream out;
        const auto list = original->projectionsByKey(key, true);
        writeProjectionsPly(list.get(), out, false);
        const std::string name = "p" + std::to_string(key) + ".ply";
        add(name, out.str());
        content.projections.push_back({key, name, list->data.size(), -1});
    }
    // Named by the document but missing from the archive: left out without an error.
    content.projections.push_back({40, "p40.ply", 3, -1});
    content.blocks = {"points0.zip", "more/points1.zip"};

    XML::Document doc;
    writePointCloudDocument(content, doc);
    const std::string text = doc.toString();
    EXPECT_NE(text.find("<projections camera_id=\"7\" path=\"p7.ply\" count=\"4\"/>"),
              std::string::npos);
    EXPECT_NE(text.find("<dataType>uint16</dataType>"), std::string::npos);
    XML::Document parsed;
    parsed.parse(text);
    const PointCloudDocument read = readPointCloudDocument(parsed);
    EXPECT_EQ(read.version, "1.2.0");
    EXPECT_EQ(read.dataType, 4);
    EXPECT_EQ(read.bands, content.bands);
    ASSERT_EQ(read.projections.size(), 4u);
    EXPECT_EQ(read.projections[1].path, "p7.ply");

    const std::string archive = dir.file("point_cloud/point_cloud.zip");
    PointCloud stored(archive);
    const std::vector<std::string> blocks = stored.installStoredParts(read, index);
    EXPECT_EQ(blocks,
              (std::vector<std::string>{dir.file("point_cloud/points0.zip"),
                                        dir.file("point_cloud/more/points1.zip")}));
    EXPECT_EQ(stored.dataType(), 4);
    EXPECT_EQ(stored.cameraKeys(), (KeySet{3, 7, 12}));
    EXPECT_EQ(stored.trackCount(), 6u);
    EXPECT_FALSE(stored.storedTracks()->loaded);
    EXPECT_EQ(stored.tracks()->colors.bytes(), original->tracks()->colors.bytes());
    EXPECT_EQ(stored.points()->data.size(), 5u);
    for (uint32_t key : stored.cameraKeys())
        EXPECT_EQ(stored.projectionsByKey(key, false)->data.size(),
                  original->projectionsByKey(key, false)->data.size());
}

TEST(PointCloudArchive, CraftedDocumentsAreRefused) {
    test::TempDir dir;
    const std::string outside = dir.file("outside.zip");
    std::ofstream(outside) << "keep";
    KeypointBlock::EntryIndex index = {{"tracks.ply", {100, 0}}};
    struct Case {
        const char* name;
        PointCloudDocument doc;
        const char* message;
    };
    PointCloudDocument escape;
    escape.blocks = {"../../outside.zip"};
    PointCloudDocument absolute;
    absolute.blocks = {outside};
    PointCloudDocument huge;
    huge.tracks = {"tracks.ply", 1000000000000ull};
    const Case cases[] = {
        {"escaping block", escape, "Invalid keypoint block path: ../../outside.zip"},
        {"absolute block", absolute, nullptr},
        {"count beyond the entry", huge, "Invalid document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointCloud cloud(dir.file("a/point_cloud/point_cloud.zip"));
        try {
            cloud.installStoredParts(c.doc, index);
            FAIL() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(
                std::string(e.what()),
                c.message ? std::string(c.message) : "Invalid keypoint block path: " + outside);
        }
    }
    std::ifstream in(outside);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");

    XML::Document other;
    other.parse("<keypoint_block/>");
    EXPECT_THROW(readPointCloudDocument(other), std::runtime_error);
}

}  // namespace
}  // namespace quarvel
