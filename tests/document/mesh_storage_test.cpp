#include "core/exceptions.h"
#include "core/progress.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "document/mesh/texture.h"
#include "image/data_type.h"
#include "raster_archive_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quarvel {
namespace {

std::atomic<int> g_reads{0};

// A small ASCII PLY reader standing in for the mesh formats' reader: "element vertex N" with
// x y z, "element face M" with a vertex count and indices, nothing else.
bool readAsciiPly(Mesh& mesh, std::istream& in, const ProgressCallback& /*progress*/) {
    ++g_reads;
    std::string line;
    size_t vertices = 0;
    size_t faces = 0;
    if (!std::getline(in, line) || line != "ply") return false;
    while (std::getline(in, line) && line != "end_header") {
        std::istringstream words(line);
        std::string a, b;
        size_t n = 0;
        if (words >> a >> b >> n && a == "element") (b == "vertex" ? vertices : faces) = n;
    }
    for (size_t i = 0; i < vertices; ++i) {
        MeshVertexP v;
        if (!(in >> v.x >> v.y >> v.z)) return false;
        mesh.vertices.push_back(v);
    }
    for (size_t i = 0; i < faces; ++i) {
        int count = 0;
        MeshFaceP f;
        if (!(in >> count >> f.v[0] >> f.v[1] >> f.v[2]) || count != 3) return false;
        mesh.faces.push_back(f);
    }
    return true;
}

// Four vertices, two faces; the second face names vertex 9, which does not exist.
const char* const kPly =
    "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
    "property float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 9\n";

class MeshStorageTest : public test::RasterArchiveTest {
protected:
    void SetUp() override {
        RasterArchiveTest::SetUp();
        Mesh::setStreamReader(readAsciiPly);
        g_reads = 0;
        png = pngBytes();
        writeArchive(archive(), {{"mesh.ply", kPly}, {"tex0.png", png}});
    }
    void TearDown() override { Mesh::setStreamReader(nullptr); }

    std::string archive() const { return dir.file("model/model.zip"); }

    static std::string pngBytes() {
        typed_image<unsigned char> image(2, 2, ChannelLayout(ChannelLayout::RGB));
        image.fill(128);
        std::string bytes;
        EXPECT_TRUE(encodeImage(bytes, any_image::fromTypedImage(image), 0));
        return bytes;
    }

    // What the model document reader leaves behind: entries known by name and size only.
    std::shared_ptr<Mesh> storedMesh(const std::string& name, uint64_t size) {
        auto mesh = std::make_shared<Mesh>();
        mesh->storedName = name;
        mesh->storedSize = size;
        mesh->loaded = false;
        mesh->modified = false;
        return mesh;
    }
    std::shared_ptr<Texture> storedTexture(const std::string& name, uint64_t size) {
        auto texture = std::make_shared<Texture>();
        texture->data.clear();
        texture->storedName = name;
        texture->storedSize = size;
        texture->loaded = false;
        texture->modified = false;
        return texture;
    }
    std::shared_ptr<MeshModel> storedModel() {
        auto model = std::make_shared<MeshModel>(archive());
        model->setMesh(storedMesh("mesh.ply", std::string(kPly).size()));
        model->setTexture(0, storedTexture("tex0.png", png.size()));
        model->setModified(false, 0);
        return model;
    }

    std::string png;
};

TEST_F(MeshStorageTest, ModelReadsGeometryOnFirstUseAndRepairsIndices) {
    std::shared_ptr<MeshModel> model = storedModel();
    EXPECT_FALSE(model->isLoaded());
    EXPECT_EQ(model->unsavedDataSize(), 0u);
    // Sizes come from the stored forms; nothing is read for them.
    EXPECT_EQ(model->dataSize(), 1 + std::string(kPly).size() + png.size());
    EXPECT_EQ(g_reads, 0);

    testing::internal::CaptureStdout();
    const std::shared_ptr<Mesh> mesh = model->mesh();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(mesh->loaded);
    EXPECT_FALSE(mesh->modified);
    ASSERT_EQ(mesh->faces.size(), 2u);
    EXPECT_EQ(mesh->faces[1].v[2], 0u);  // the index past the vertex list became 0
    EXPECT_EQ(out, "Warning: 1 invalid vertex indices fixed\n");

    model->updateInfo();
    EXPECT_EQ(model->faceCount(), 2u);
    EXPECT_EQ(model->vertexCount(), 4u);

    // Once read, the geometry stays: the archive is no longer needed.
    ASSERT_TRUE(removeFile(archive()));
    EXPECT_EQ(model->mesh(), mesh);
    EXPECT_EQ(g_reads, 1);
}

TEST_F(MeshStorageTest, ConcurrentFirstUsesReadOnce) {
    std::shared_ptr<MeshModel> model = storedModel();
    std::vector<std::thread> threads;
    std::atomic<int> with_data{0};
    testing::internal::CaptureStdout();
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            if (model->mesh()->faces.size() == 2) ++with_data;
        });
    }
    for (std::thread& t : threads) t.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_reads, 1);
    EXPECT_EQ(with_data, 4);
}

TEST_F(MeshStorageTest, ReadFailuresLeaveTheMeshUnloaded) {
    writeArchive(dir.file("bad/model.zip"), {{"mesh.ply", "not a ply file"}});
    struct Case {
        const char* name;
        std::string archive;
        std::string entry;
        uint64_t size;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"zero size", archive(), "mesh.ply", 0, "Zero mesh size"},
        {"missing entry", archive(), "other.ply", 10, "Can't read mesh"},
        {"size differs", archive(), "mesh.ply", 7, "Can't read mesh"},
        {"unreadable data", dir.file("bad/model.zip"), "mesh.ply", 14, "Can't read mesh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Mesh> mesh = storedMesh(c.entry, c.size);
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                mesh->load(c.archive, ProgressCallback());
                ADD_FAILURE() << "no exception";
            } catch (const file_io_error& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
            EXPECT_FALSE(mesh->loaded);
        }
    }
    // The archive itself is gone: its error names the file.
    std::shared_ptr<Mesh> mesh = storedMesh("mesh.ply", 5);
    try {
        mesh->load(dir.file("gone/model.zip"), ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const file_io_error& e) {
        EXPECT_NE(std::string(e.what()).find("gone/model.zip"), std::string::npos) << e.what();
    }
    // Without a mesh reader nothing can be read, and it says so.
    Mesh::setStreamReader(nullptr);
    mesh = storedMesh("mesh.ply", std::string(kPly).size());
    EXPECT_THROW(mesh->load(archive(), ProgressCallback()), file_io_error);
    EXPECT_FALSE(mesh->loaded);
}

TEST_F(MeshStorageTest, TexturesReadOnFirstUse) {
    std::shared_ptr<MeshModel> model = storedModel();
    const std::shared_ptr<Texture> page = model->texture(0);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->loaded);
    EXPECT_FALSE(page->modified);
    EXPECT_EQ(page->data, png);
    EXPECT_EQ(page->format(), 3);
    EXPECT_EQ(model->texture(5), nullptr);

    ASSERT_TRUE(removeFile(archive()));
    page->load(archive());  // loaded: returns without touching the archive
    EXPECT_EQ(page->data, png);

    writeArchive(archive(), {{"tex0.png", png}});
    struct Case {
        const char* name;
        std::string entry;
        uint64_t size;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{{"zero size", "tex0.png", 0, "Zero texture size"},
                                           {"missing entry", "tex1.png", 4, "Can't read texture"},
                                           {"size differs", "tex0.png", 3, "Can't read texture"}}) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Texture> texture = storedTexture(c.entry, c.size);
        try {
            texture->load(archive());
            ADD_FAILURE() << "no exception";
        } catch (const file_io_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(texture->loaded);
    }
}

TEST(DecodeImageLinear, LinearisesEightBitAndKeepsFloat) {
    typed_image<unsigned char> rgba(3, 2, ChannelLayout(ChannelLayout::RGBA));
    rgba.fill(128);
    std::string bytes;
    ASSERT_TRUE(encodeImage(bytes, any_image::fromTypedImage(rgba), 0));
    const typed_image<float> linear = decodeImageLinear(bytes, nullptr);
    ASSERT_FALSE(linear.empty());
    EXPECT_EQ(linear.width, 3u);
    EXPECT_EQ(linear.channels, 4);
    EXPECT_NEAR(linear.row(1)[0], std::pow(128 / 255.0, 2.2), 1e-6);  // colour: gamma
    EXPECT_NEAR(linear.row(1)[3], 128 / 255.0, 1e-6);                 // alpha: scaled only

    const ChannelLayout gray(ChannelLayout::Gray);
    const typed_image<float> one = decodeImageLinear(bytes, &gray);
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(one.channels, 1);

    typed_image<float> values(2, 1, ChannelLayout(ChannelLayout::RGB));
    values.fill(3.5f);
    std::string exr;
    ASSERT_TRUE(encodeImage(exr, any_image::fromTypedImage(values), 0));
    const typed_image<float> kept = decodeImageLinear(exr, nullptr);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.row(0)[4], 3.5f);  // float files are not linearised

    EXPECT_TRUE(decodeImageLinear("", nullptr).empty());
    EXPECT_TRUE(decodeImageLinear("no image at all", nullptr).empty());
}

}  // namespace
}  // namespace quarvel
