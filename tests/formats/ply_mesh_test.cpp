#include "core/progress.h"
#include "document/mesh/mesh.h"
#include "formats/mesh/mesh_reader_ply.h"
#include "formats/mesh/mesh_writer_ply.h"
#include "image/data_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

const ProgressCallback silent;

// Two triangles sharing an edge, with colours of the given type and per-corner texture
// coordinates on pages 0 and 2.
Mesh sampleMesh(int colour_type) {
    Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.5f}, {0, 1, -2.25f}};
    mesh.faces.resize(2);
    mesh.faces[0].v[0] = 0, mesh.faces[0].v[1] = 1, mesh.faces[0].v[2] = 2;
    mesh.faces[1].v[0] = 0, mesh.faces[1].v[1] = 2, mesh.faces[1].v[2] = 3;
    mesh.texture.vertices = {{0.f, 0.f}, {0.5f, 0.f}, {0.5f, 0.5f}, {0.f, 0.75f}};
    mesh.texture.faces.resize(2);
    mesh.texture.faces[0].v[0] = 0, mesh.texture.faces[0].v[1] = 1, mesh.texture.faces[0].v[2] = 2;
    mesh.texture.faces[1].v[0] = 0, mesh.texture.faces[1].v[1] = 2, mesh.texture.faces[1].v[2] = 3;
    mesh.texture.faces[1].page = 2;
    mesh.colors.resize(4, ChannelLayout(ChannelLayout::RGB), colour_type);
    for (uint64_t i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) mesh.colors.setValue(i, c, 10.0 * i + c);
    return mesh;
}

std::string write(const Mesh& mesh, bool colours = true) {
    MeshWriterPLY writer;
    writer.colors = colours;
    std::ostringstream out;
    EXPECT_TRUE(writer.writePly(mesh, out, silent));
    return out.str();
}

Mesh read(const std::string& bytes, bool expect = true) {
    Mesh mesh;
    std::istringstream in(bytes);
    MeshReaderPLY reader;
    EXPECT_EQ(reader.readPly(mesh, in, silent), expect);
    return mesh;
}

// Every corner's position and texture coordinate, face by face: what the mesh shows, whatever
// the numbering of its lists.
void expectSameSurface(const Mesh& a, const Mesh& b) {
    ASSERT_EQ(a.faces.size(), b.faces.size());
    ASSERT_EQ(a.texture.faces.size(), b.texture.faces.size());
    for (size_t f = 0; f < a.faces.size(); ++f) {
        for (int c = 0; c < 3; ++c) {
            const MeshVertexP& p = a.vertices[a.faces[f].v[c]];
            const MeshVertexP& q = b.vertices[b.faces[f].v[c]];
            EXPECT_EQ(std::memcmp(&p, &q, sizeof(p)), 0) << "face " << f << " corner " << c;
            if (a.texture.faces.empty()) continue;
            const MeshVertexT& s = a.texture.vertices[a.texture.faces[f].v[c]];
            const MeshVertexT& t = b.texture.vertices[b.texture.faces[f].v[c]];
            EXPECT_EQ(s.u, t.u);
            EXPECT_EQ(s.v, t.v);
        }
        if (!a.texture.faces.empty()) {
            EXPECT_EQ(a.texture.faces[f].page, b.texture.faces[f].page);
        }
    }
}

TEST(PlyMesh, BinaryRoundTripKeepsGeometryPagesAndColours) {
    for (int type : {kDataTypeUInt8, kDataTypeUInt16, kDataTypeFloat32, kDataTypeFloat16}) {
        SCOPED_TRACE(dataTypeName(type));
        const Mesh mesh = sampleMesh(type);
        const Mesh back = read(write(mesh));
        ASSERT_EQ(back.vertices.size(), 4u);
        expectSameSurface(mesh, back);
        EXPECT_EQ(back.colors.dataType(), type);
        EXPECT_EQ(back.colors.channelCount(), 3);
        EXPECT_EQ(back.colors.roles(), mesh.colors.roles());
        EXPECT_EQ(back.colors.bytes(), mesh.colors.bytes());
    }
}

TEST(PlyMesh, HeaderDescribesExactlyWhatTheBodyHolds) {
    Mesh mesh = sampleMesh(kDataTypeUInt8);
    const std::string with_pages = write(mesh);
    EXPECT_EQ(with_pages.substr(0, with_pages.find("end_header")),
              "ply\nformat binary_little_endian 1.0\nelement vertex 4\n"
              "property float x\nproperty float y\nproperty float z\n"
              "property uchar red\nproperty uchar green\nproperty uchar blue\n"
              "element face 2\nproperty list uchar int vertex_indices\n"
              "property list uchar float texcoord\nproperty int texnumber\n");
    // Header, 4 vertices of 15 bytes, 2 faces of 1 + 12 + 1 + 24 + 4 bytes.
    const size_t body = with_pages.size() - (with_pages.find("end_header\n") + 11);
    EXPECT_EQ(body, 4u * 15 + 2u * 42);

    mesh.texture.faces[1].page = 0;
    const std::string no_pages = write(mesh, false);
    EXPECT_EQ(no_pages.find("texnumber"), std::string::npos);
    EXPECT_EQ(no_pages.find("red"), std::string::npos);
    EXPECT_NE(no_pages.find("texcoord"), std::string::npos);
}

TEST(PlyMesh, ColoursOfAnUnnamedTypeFail) {
    Mesh mesh = sampleMesh(kDataTypeUInt8);
    mesh.colors.resize(4, ChannelLayout(ChannelLayout::RGB), kDataTypeInt64);
    MeshWriterPLY writer;
    std::ostringstream out;
    EXPECT_THROW(writer.writePly(mesh, out, silent), std::runtime_error);
}

TEST(PlyMesh, TextFileWithPolygonsSkippedElementsAndPerVertexUV) {
    const std::string text =
        "ply\r\nformat ascii 1.0\r\ncomment TextureFile a.jpg\r\ncomment TextureFile\r\n"
        "element vertex 5\r\nproperty double x\r\nproperty double y\r\nproperty double z\r\n"
        "property float nx\r\nproperty float s\r\nproperty float t\r\n"
        "element edge 1\r\nproperty int a\r\nproperty int b\r\n"
        "element face 2\r\nproperty list uchar int vertex_indices\r\nend_header\r\n"
        "0 0 0 1 0.1 0.2\n1 0 0 1 0.3 0.4\n1 1 0 1 0.5 0.6\n0 1 0 1 0.7 0.8\n"
        // The fifth vertex repeats the first along a seam.
        "0 0 0 1 0.9 1.0\n"
        "0 1\n"
        "4 0 1 2 3\n3 4 2 3\n";
    MeshReaderPLY reader;
    Mesh mesh;
    std::istringstream in(text);
    ASSERT_TRUE(reader.readPly(mesh, in, silent));
    EXPECT_EQ(reader.textureFiles, (std::vector<std::string>{"a.jpg", ""}));
    // The quad gives two triangles, the triangle one; the repeated vertex is welded.
    ASSERT_EQ(mesh.faces.size(), 3u);
    EXPECT_EQ(mesh.vertices.size(), 4u);
    ASSERT_EQ(mesh.texture.faces.size(), 3u);
    ASSERT_EQ(mesh.texture.vertices.size(), 5u);
    // Each face keeps its own coordinates: the first corner of the last face is the seam's.
    EXPECT_FLOAT_EQ(mesh.texture.vertices[mesh.texture.faces[2].v[0]].u, 0.9f);
    EXPECT_FLOAT_EQ(mesh.texture.vertices[mesh.texture.faces[0].v[0]].u, 0.1f);
    const MeshVertexP& seam = mesh.vertices[mesh.faces[2].v[0]];
    EXPECT_EQ(seam.x, 0.f);
    EXPECT_EQ(seam.y, 0.f);
    EXPECT_EQ(mesh.faces[2].v[0], mesh.faces[0].v[0]);
}

TEST(PlyMesh, BigEndianReadsAsLittleEndian) {
    const Mesh mesh = sampleMesh(kDataTypeUInt16);
    const std::string little = write(mesh);
    // The same file with every multi-byte value swapped: vertices (3 floats, 3 ushorts), faces
    // (count, 3 ints, count, 6 floats, 1 int).
    const size_t start = little.find("end_header\n") + 11;
    std::string big = little.substr(0, start);
    big.replace(big.find("binary_little_endian"), 20, "binary_big_endian");
    size_t at = start;
    auto swapped = [&](int bytes) {
        std::string v = little.substr(at, static_cast<size_t>(bytes));
        std::reverse(v.begin(), v.end());
        big += v;
        at += static_cast<size_t>(bytes);
    };
    for (int v = 0; v < 4; ++v) {
        for (int k = 0; k < 3; ++k) swapped(4);
        for (int k = 0; k < 3; ++k) swapped(2);
    }
    for (int f = 0; f < 2; ++f) {
        swapped(1);
        for (int k = 0; k < 3; ++k) swapped(4);
        swapped(1);
        for (int k = 0; k < 6; ++k) swapped(4);
        swapped(4);
    }
    const Mesh a = read(little);
    const Mesh b = read(big);
    expectSameSurface(a, b);
    EXPECT_EQ(a.colors.bytes(), b.colors.bytes());
}

TEST(PlyMesh, DamagedFilesAreRefused) {
    const std::string good = write(sampleMesh(kDataTypeUInt8));
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"not a PLY file", "PK\x03\x04 something else"},
        {"unknown encoding", "ply\nformat binary_middle_endian 1.0\nend_header\n"},
        {"no end of header", "ply\nformat ascii 1.0\nelement vertex 1\n"},
        {"negative count", "ply\nformat ascii 1.0\nelement vertex -4\nend_header\n"},
        {"truncated body", good.substr(0, good.size() - 10)},
        // A count of four billion rows backed by nothing must fail, not allocate.
        {"huge count",
         "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\n"
         "property float x\nend_header\n\x01\x02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        read(c.bytes, false);
    }
}

TEST(PlyMesh, RandomDamageNeverReadsPastTheData) {
    const std::string good = write(sampleMesh(kDataTypeUInt16));
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    // The repair reports what it mends on standard output.
    testing::internal::CaptureStdout();
    for (int round = 0; round < 300; ++round) {
        std::string bytes = good;
        const int flips = 1 + static_cast<int>(next() % 8);
        for (int i = 0; i < flips; ++i) bytes[next() % bytes.size()] = static_cast<char>(next());
        Mesh mesh;
        std::istringstream in(bytes);
        MeshReaderPLY reader;
        if (!reader.readPly(mesh, in, silent)) continue;
        // What was read is consistent enough for the index repair to make it safe.
        mesh.fixIndices();
        for (const MeshFaceP& f : mesh.faces)
            for (uint32_t v : f.v) ASSERT_LT(v, mesh.vertices.size());
        for (const MeshFaceT& f : mesh.texture.faces)
            for (uint32_t v : f.v) ASSERT_LT(v, mesh.texture.vertices.size());
    }
    testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace quarvel
