#include "document/raster/orthoimage_block.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "document/archive.h"
#include "image/typed_image.h"
#include "raster_archive_fixture.h"
#include "support/raster_tiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quarvel {
namespace {

class OrthoimageBlockTest : public test::RasterArchiveTest {
protected:
    // The bytes of a one-page TIFF with a GeoTIFF placement: value(c, r) in every channel.
    std::string tiffBytes(uint64_t w, uint64_t h, int channels, int seed) {
        test::TilePage page;
        page.header.width = w;
        page.header.height = h;
        page.header.channels = channels;
        page.header.data_type = 2;
        page.header.metadata[MetaTag::ModelTiepointTag] =
            Variant(std::vector<double>{0, 0, 0, 100.0 + seed, 200.0, 0});
        page.header.metadata[MetaTag::ModelPixelScaleTag] =
            Variant(std::vector<double>{0.5, 0.25, 0});
        page.pixel = [=](uint64_t c, uint64_t r, unsigned char* out) {
            for (int ch = 0; ch < channels; ++ch)
                out[ch] = static_cast<unsigned char>(seed * 40 + c * 3 + r * 5 + ch);
        };
        const std::string scratch = dir.file("scratch.tif");
        test::writeTilePages(scratch, {page}, seed % 2 == 0);
        std::ifstream in(scratch, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // A block of images with the given ids, levels levels each (level l of image i is
    // (8 >> l) x (6 >> l) pixels, seeded 10 * i + l).
    std::string writeBlock(const std::string& name,
                           const std::vector<int>& ids,
                           int levels,
                           bool compress_first = false) {
        std::string doc = "<orthomosaic version=\"1.2.0\"><images level_count=\"" +
                          std::to_string(levels) + "\">";
        std::vector<std::pair<std::string, std::string>> entries;
        for (size_t i = 0; i < ids.size(); ++i) {
            const std::string id = std::to_string(ids[i]);
            doc += "<image id=\"" + id + "\"><extent><left>" + std::to_string(i) +
                   "</left><top>9</top><right>5</right><bottom>1</bottom></extent>"
                   "<center><x>2.5</x><y>5</y></center><pyramid>";
            for (int l = 0; l < levels; ++l) {
                const std::string c = std::to_string(l) + "/c" + id + ".tif";
                const std::string m = std::to_string(l) + "/m" + id + ".tif";
                doc += "<level index=\"" + std::to_string(l) + "\" path=\"" + c + "\" mask=\"" + m +
                       "\"/>";
                const int seed = static_cast<int>(10 * i) + l;
                entries.push_back({c, tiffBytes(8 >> l, 6 >> l, 3, seed)});
                entries.push_back({m, tiffBytes(8 >> l, 6 >> l, 1, seed + 100)});
            }
            doc += "<level path=\"x\" mask=\"y\"/></pyramid></image>";
        }
        doc += "</images></orthomosaic>";
        const std::string path = dir.file(name);
        std::unique_ptr<ArchiveOutput> out = createArchive(path);
        out->writeEntry("doc.xml", doc, true);
        for (size_t i = 0; i < entries.size(); ++i)
            out->writeEntry(entries[i].first, entries[i].second, compress_first && i == 0);
        out->commit();
        return path;
    }

    static std::shared_ptr<OrthoimageBlock> loaded(const std::string& path) {
        auto block = std::make_shared<OrthoimageBlock>();
        block->load(path);
        return block;
    }
};

TEST_F(OrthoimageBlockTest, LoadListsImagesAndLocatesTheirEntries) {
    auto block = loaded(writeBlock("b.zip", {12}, 3));
    EXPECT_EQ(block->levelCount(), 3);
    ASSERT_EQ(block->images().size(), 1u);
    EXPECT_EQ(block->images()[0].id, 12);
    EXPECT_EQ(block->images()[0].top, 9.0);
    EXPECT_EQ(block->images()[0].center_x, 2.5);
    EXPECT_EQ(block->files().size(), 6u);
    for (const auto& file : block->files()) EXPECT_GT(file.size, 0u);

    auto reader = block->reader();
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->selectImage(0, 3));
    EXPECT_FALSE(reader->selectImage(1, 0));
    ASSERT_TRUE(reader->selectImage(0, 1));
    EXPECT_EQ(reader->info().width, 4u);
    EXPECT_EQ(reader->info().channels, 3);
    any_image region;
    ASSERT_TRUE(reader->readRegion(1, 1, 2, 2, region));
    EXPECT_EQ(region.width, 2u);
    EXPECT_EQ(region.row(1)[3 + 2], static_cast<unsigned char>(1 * 40 + 2 * 3 + 2 * 5 + 2));
    EXPECT_EQ(reader->minCorner(), (vector2<double>(101.0, 200.0)));
    EXPECT_EQ(reader->maxCorner(), (vector2<double>(103.0, 199.25)));
    ASSERT_TRUE(reader->selectMask(0, 0));
    EXPECT_EQ(reader->info().channels, 1);
    ASSERT_TRUE(reader->readRegion(0, 0, 8, 6, region));
    EXPECT_EQ(region.row(5)[7], static_cast<unsigned char>(100 * 40 + 7 * 3 + 5 * 5));
}

TEST_F(OrthoimageBlockTest, StoreSelectsByGlobalIndexAcrossBlocks) {
    auto store = std::make_shared<OrthoimageStore>();
    store->addBlock(loaded(writeBlock("a.zip", {1, 2, 3, 4}, 1)));
    store->addBlock(loaded(writeBlock("b.zip", {5, 6, 7, 8, 9}, 1)));
    ASSERT_EQ(store->images().size(), 9u);
    EXPECT_EQ(store->images()[6].id, 7);
    auto reader = store->reader();
    ASSERT_TRUE(reader->selectImage(6, 0));
    EXPECT_EQ(reader->current()->block(), store->blocks()[1]);
    any_image region;
    ASSERT_TRUE(reader->readRegion(0, 0, 1, 1, region));
    EXPECT_EQ(region.row(0)[0], static_cast<unsigned char>(20 * 40));
    EXPECT_EQ(reader->width(), 8);
    EXPECT_EQ(reader->channels(), 3);
    EXPECT_FALSE(reader->selectImage(9, 0));
    EXPECT_FALSE(reader->selectImage(-1, 0));
    // Staying in one block keeps its reader; switching opens the other file.
    ASSERT_TRUE(reader->selectMask(5, 0));
    const auto kept = reader->current();
    ASSERT_TRUE(reader->selectImage(8, 0));
    EXPECT_EQ(reader->current(), kept);
    ASSERT_TRUE(reader->selectImage(0, 0));
    EXPECT_NE(reader->current(), kept);
}

TEST_F(OrthoimageBlockTest, UnreadableEntriesAreNotSelected) {
    // The first colour entry is deflated: the document names it, but it cannot be read in
    // place.
    auto block = loaded(writeBlock("c.zip", {3}, 2, true));
    auto reader = block->reader();
    EXPECT_FALSE(reader->selectImage(0, 0));
    EXPECT_TRUE(reader->selectMask(0, 0));
    EXPECT_TRUE(reader->selectImage(0, 1));

    // A level whose entries are missing keeps {0, 0}.
    std::vector<std::pair<std::string, std::string>> entries = {
        {"doc.xml",
         "<orthomosaic><images level_count=\"2\"><image id=\"1\"><pyramid>"
         "<level index=\"0\" path=\"none.tif\" mask=\"none.tif\"/></pyramid></image>"
         "</images></orthomosaic>"}};
    writeArchive(dir.file("d.zip"), entries);
    auto empty = loaded(dir.file("d.zip"));
    EXPECT_EQ(empty->files()[0].offset, 0u);
    EXPECT_FALSE(empty->reader()->selectImage(0, 0));
}

TEST_F(OrthoimageBlockTest, BadDocumentsFailWithTheirMessage) {
    struct Case {
        const char* name;
        std::string doc;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"root", "<elevation/>", "Invalid ortho image block document"},
        {"list", "<orthomosaic/>", "Missing ortho image list"},
        {"levels",
         "<orthomosaic><images level_count=\"2000000000\"/></orthomosaic>",
         "Invalid ortho image level count"},
        {"version",
         "<orthomosaic version=\"7.0.0\"><images/></orthomosaic>",
         "Unsupported project version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeArchive(dir.file(std::string(c.name) + ".zip"), {{"doc.xml", c.doc}});
        OrthoimageBlock block;
        try {
            block.load(dir.file(std::string(c.name) + ".zip"));
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_TRUE(block.path().empty());
    }
    OrthoimageBlock missing;
    EXPECT_THROW(missing.load(dir.file("none.zip")), file_io_error);
}

}  // namespace
}  // namespace quarvel
