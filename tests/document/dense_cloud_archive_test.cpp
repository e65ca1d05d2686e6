#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "core/xml_document.h"
#include "dense_cloud_fixture.h"
#include "document/archive.h"
#include "document/dense/dense_cloud.h"
#include "document/meta_data.h"
#include "document/sigslot.h"
#include "support/temp_dir.h"
#include "support/zip_archives.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quarvel {
namespace {

const ProgressCallback silent;

class DenseCloudArchive : public ::testing::Test {
protected:
    void SetUp() override { test::useZipArchives(); }

    // A cloud as the builder leaves it: one tile of points in memory.
    std::shared_ptr<DenseCloud> builtCloud(size_t points, uint32_t seed) {
        auto cloud = std::make_shared<DenseCloud>();
        auto tile = std::make_shared<DenseCloud::Tile>();
        tile->points = test::denseBlock(points, seed);
        cloud->addTile(tile);
        cloud->setStatistics(test::denseStatistics(*tile->points), true);
        cloud->setStatistics(test::denseStatistics(*tile->points), false);
        return cloud;
    }

    void writeDocument(const std::string& archive, const std::string& xml) {
        createDirectory(parentPath(archive));
        auto out = createArchive(archive);
        out->writeEntry("doc.xml", xml, false);
        out->commit();
    }

    void readDocument(const std::string& archive, XML::Document& doc) {
        doc.parse(openArchive(archive)->readEntry("doc.xml"));
    }

    test::TempDir dir;
};

TEST_F(DenseCloudArchive, SavedCloudReadsBackPointByPoint) {
    std::shared_ptr<DenseCloud> cloud = builtCloud(50000, 7);
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    m(0, 3) = 1.0 / 3.0;
    cloud->setTransform(m);
    cloud->setCrs(CoordinateSystem("EPSG::32630"));
    cloud->setDataType(kDataTypeUInt8);
    auto meta = std::make_shared<MetaData>();
    meta->setValue("dense_cloud/resolution", "0.0125");
    cloud->setMeta(meta);
    const std::string archive = dir.file("dense_cloud/dense_cloud.zip");
    cloud->saveAs(archive, silent);
    EXPECT_FALSE(cloud->isModified());
    EXPECT_EQ(cloud->path(), archive);
    ASSERT_EQ(cloud->tiles().size(), 1u);
    EXPECT_EQ(cloud->tiles()[0]->path, dir.file("dense_cloud/dense_cloud.oc3"));
    EXPECT_EQ(cloud->unsavedDataSize(), 0u);

    auto stored = std::make_shared<DenseCloud>(archive, nullptr);
    EXPECT_FALSE(stored->isLoaded());
    stored->load();
    EXPECT_TRUE(stored->isLoaded());
    EXPECT_FALSE(stored->isModified());
    // Sixteen digits after the point carry every transform value bit for bit.
    EXPECT_EQ(stored->storedTransform(), m);
    EXPECT_TRUE(stored->crs().isValid());
    EXPECT_EQ(stored->bands().size(), 3u);
    EXPECT_EQ(stored->meta()->value("dense_cloud/resolution", ""), "0.0125");
    const DenseCloud::Statistics a = cloud->storedStatistics();
    const DenseCloud::Statistics b = stored->storedStatistics();
    EXPECT_EQ(a.totalCount, b.totalCount);
    EXPECT_EQ(a.validCount, b.validCount);
    EXPECT_EQ(a.pointCount, b.pointCount);
    EXPECT_GT(a.totalCount, a.validCount);
    test::expectSamePoints(cloud, stored);
}

TEST_F(DenseCloudArchive, PlainCloudWritesOnlyWhatItHas) {
    auto cloud = std::make_shared<DenseCloud>();
    const std::string archive = dir.file("plain/dense_cloud.zip");
    cloud->saveAs(archive, silent);
    XML::Document doc;
    readDocument(archive, doc);
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(doc.root->name, "dense_cloud");
    EXPECT_EQ(doc.root->property("version", ""), "1.2.0");
    std::vector<std::string> names;
    for (const auto& child : doc.root->childNodes) names.push_back(child->name);
    EXPECT_EQ(names, (std::vector<std::string>{"params"}));
    EXPECT_EQ(doc.root->findChild("params")->findChild("dataType")->value, "uint8");
    EXPECT_EQ(openArchive(archive)->entryNames(), (std::vector<std::string>{"doc.xml"}));
}

TEST_F(DenseCloudArchive, UnmodifiedCloudOnItsOwnArchiveWritesNothing) {
    std::shared_ptr<DenseCloud> cloud = builtCloud(2000, 3);
    const std::string archive = dir.file("dense_cloud/dense_cloud.zip");
    cloud->saveAs(archive, silent);
    ASSERT_TRUE(removeFile(archive));
    cloud->saveAs(archive, silent);
    EXPECT_FALSE(fileExists(archive));
}

TEST_F(DenseCloudArchive, DocumentReadingFollowsTheLastTileAndSkipsBadClasses) {
    const std::string archive = dir.file("dense_cloud/dense_cloud.zip");
    writeDocument(archive,
                  "<dense_cloud version=\"1.2.0\"><tiles>"
                  "<tile path=\"a.oc3\"><totalCount>10</totalCount><validCount>9</validCount>"
                  "<pointCount class=\"2\">9</pointCount></tile>"
                  "<tile path=\"b.oc3\"><totalCount>20</totalCount><validCount>18</validCount>"
                  "<pointCount class=\"0\">5</pointCount><pointCount class=\"128\">7</pointCount>"
                  "<pointCount>3</pointCount><pointCount class=\"6\">13</pointCount></tile>"
                  "</tiles><params><dataType>float32</dataType></params></dense_cloud>");
    auto cloud = std::make_shared<DenseCloud>(archive, nullptr);
    cloud->load();
    ASSERT_EQ(cloud->tiles().size(), 2u);
    EXPECT_EQ(cloud->tiles()[1]->path, dir.file("dense_cloud/b.oc3"));
    const DenseCloud::Statistics s = cloud->storedStatistics();
    EXPECT_EQ(s.totalCount, 20u);
    EXPECT_EQ(s.validCount, 18u);
    EXPECT_EQ(s.pointCount[0], 5u);
    EXPECT_EQ(s.pointCount[2], 0u);
    EXPECT_EQ(s.pointCount[6], 13u);
    EXPECT_EQ(cloud->dataType(), kDataTypeFloat32);
}

TEST_F(DenseCloudArchive, DamagedArchivesGiveTheirMessages) {
    struct Case {
        const char* what;
        std::string xml;  // empty: no doc.xml at all
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no document", "", "Can't unpack file: doc.xml"},
        {"malformed", "<dense_cloud", "XML syntax error"},
        {"other root", "<model version=\"1.2.0\"/>", "Invalid dense cloud document"},
        {"newer version", "<dense_cloud version=\"7.0.0\"/>", "Unsupported project version"},
        {"short transform",
         "<dense_cloud><transform>1 0 0 0 0 1</transform></dense_cloud>",
         "Invalid transform matrix"},
        // Paths from the document may name nothing outside the project's data folder.
        {"escaping tile",
         "<dense_cloud><tiles><tile path=\"../../../../../../etc/passwd\"/></tiles></dense_cloud>",
         "Invalid dense cloud tile path: ../../../../../../etc/passwd"},
        {"absolute tile",
         "<dense_cloud><tiles><tile path=\"/etc/passwd\"/></tiles></dense_cloud>",
         "Invalid dense cloud tile path: /etc/passwd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive =
            dir.file(std::string("p.files/0/0/") + c.what + "/dense_cloud.zip");
        createDirectory(dir.file("p.files"));
        createDirectory(dir.file("p.files/0"));
        createDirectory(dir.file("p.files/0/0"));
        createDirectory(parentPath(archive));
        {
            auto out = createArchive(archive);
            out->writeEntry(c.xml.empty() ? "other.txt" : "doc.xml", c.xml, false);
            out->commit();
        }
        auto cloud = std::make_shared<DenseCloud>(archive, nullptr);
        try {
            cloud->load();
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(cloud->isLoaded());
    }
    auto missing = std::make_shared<DenseCloud>(dir.file("none/dense_cloud.zip"), nullptr);
    EXPECT_THROW(missing->load(), std::exception);
    EXPECT_FALSE(missing->isLoaded());
}

TEST_F(DenseCloudArchive, CopiesKeepRemovedPointsAndNameTilesApart) {
    // Two tiles held in memory would both want "dense_cloud.oc3".
    std::shared_ptr<DenseCloud> cloud = builtCloud(3000, 11);
    auto second = std::make_shared<DenseCloud::Tile>();
    second->points = test::denseBlock(1000, 12, false);
    cloud->addTile(second);

    const std::shared_ptr<DenseCloud> in_memory = cloud->copy(silent);
    ASSERT_NE(in_memory, nullptr);
    ASSERT_EQ(in_memory->tiles().size(), 2u);
    for (const auto& tile : in_memory->tiles()) {
        EXPECT_TRUE(tile->path.empty());
        EXPECT_FALSE(tile->data.empty());
    }
    EXPECT_GE(in_memory->unsavedDataSize(), in_memory->tiles()[0]->data.size());
    test::expectSamePoints(cloud, in_memory);

    const std::string archive = dir.file("copy/dense_cloud.zip");
    createDirectory(dir.file("copy"));
    const std::shared_ptr<DenseCloud> on_disk = in_memory->copy(archive, silent);
    ASSERT_NE(on_disk, nullptr);
    EXPECT_TRUE(on_disk->isModified());
    EXPECT_EQ(on_disk->tiles()[0]->path, dir.file("copy/dense_cloud.oc3"));
    EXPECT_EQ(on_disk->tiles()[1]->path, dir.file("copy/dense_cloud.1.oc3"));
    test::expectSamePoints(cloud, on_disk);
    // The source keeps its own tiles.
    EXPECT_TRUE(cloud->tiles()[0]->points != nullptr);
}

TEST_F(DenseCloudArchive, FailedCopyLeavesNoFileBehind) {
    std::shared_ptr<DenseCloud> cloud = builtCloud(2000, 5);
    // The second tile names a file that is not there: reading it fails after the first tile
    // was written.
    auto broken = std::make_shared<DenseCloud::Tile>();
    broken->path = dir.file("elsewhere/missing.oc3");
    cloud->addTile(broken);
    createDirectory(dir.file("copy"));
    EXPECT_THROW(cloud->copy(dir.file("copy/dense_cloud.zip"), silent), std::exception);
    EXPECT_FALSE(fileExists(dir.file("copy/dense_cloud.oc3")));
    EXPECT_FALSE(fileExists(dir.file("copy/dense_cloud.oc3.tmp")));
}

TEST_F(DenseCloudArchive, SavingElsewhereMovesTheTilesAlong) {
    std::shared_ptr<DenseCloud> cloud = builtCloud(4000, 21);
    cloud->saveAs(dir.file("one/dense_cloud.zip"), silent);
    cloud->saveAs(dir.file("two/dense_cloud.zip"), silent);
    EXPECT_EQ(cloud->tiles()[0]->path, dir.file("two/dense_cloud.oc3"));
    ASSERT_TRUE(removeDirectoryRecursive(dir.file("one")));
    auto stored = std::make_shared<DenseCloud>(dir.file("two/dense_cloud.zip"), nullptr);
    stored->load();
    test::expectSamePoints(cloud, stored);
}

TEST_F(DenseCloudArchive, LoadReadsTheDocumentOnceAndKeepsSignalsQuiet) {
    std::shared_ptr<DenseCloud> cloud = builtCloud(500, 2);
    const std::string archive = dir.file("d/dense_cloud.zip");
    cloud->saveAs(archive, silent);
    auto stored = std::make_shared<DenseCloud>(archive, nullptr);
    int announced = 0;
    struct Counter {
        int* count;
        void on(DenseCloud*) { ++*count; }
    } counter{&announced};
    DenseCloud::statisticsChanged().connect(&counter, &Counter::on);
    stored->load();
    // A second load must not read again: the archive is gone.
    ASSERT_TRUE(removeFile(archive));
    stored->load();
    DenseCloud::statisticsChanged().disconnect(&counter);
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(stored->tiles().size(), 1u);
}

}  // namespace
}  // namespace quarvel
