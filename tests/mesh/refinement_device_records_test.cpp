#include "document/mesh/mesh.h"
#include "gpu/gpu_test_support.h"
#include "image/data_type.h"
#include "image/typed_image.h"
#include "mesh/refinement/camera_data_swap.h"
#include "mesh/refinement/device_records.h"
#include "refine_test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {
namespace {

using refinement::CameraDataGPU;
using refinement::CameraPart;
using refinement::MeshDataGPU;
using refinement::ReprojectedCamera;
using test::OpenCLTest;

Mesh meshWithFaces(size_t vertices, const std::vector<std::array<uint32_t, 3>>& faces) {
    Mesh mesh;
    for (size_t v = 0; v < vertices; ++v)
        mesh.vertices.push_back(MeshVertexP{float(v), float(2 * v), float(3 * v)});
    for (const auto& f : faces) {
        MeshFaceP face;
        for (int k = 0; k < 3; ++k) face.v[k] = f[size_t(k)];
        mesh.faces.push_back(face);
    }
    return mesh;
}

// An 8-bit RGB photo part with distinct samples.
any_image photo(size_t w, size_t h, unsigned char base) {
    typed_image<unsigned char> image(w, h, 3);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w * 3; ++x)
            image.row(y)[x] = static_cast<unsigned char>(base + x + 7 * y);
    return any_image::fromTypedImage(image);
}

TEST(DeviceRecords, MemorySizes) {
    EXPECT_EQ(CameraDataGPU::memorySize(3000, 2000, 3, 1), 3000ull * 2000 * 35);
    EXPECT_EQ(ReprojectedCamera::memorySize(3000, 2000, 3, 1), 3000ull * 2000 * (3 + 72 + 13));
    EXPECT_EQ(MeshDataGPU::memorySize(3, 1), 160u);
}

TEST_F(OpenCLTest, MeshDataGPUNumbersARangeInFirstSeenOrder) {
    const Mesh mesh = meshWithFaces(10, {{1, 2, 3}, {5, 7, 9}, {7, 9, 2}});
    MeshDataGPU data;
    data.uploadRange(mesh, 1, 3);
    EXPECT_FALSE(data.wholeMesh);
    EXPECT_EQ(data.faceCount, 2);
    EXPECT_EQ(data.vertexCount, 4);
    EXPECT_EQ(test::hostCopy(data.faces, 8), (std::vector<unsigned int>{0, 1, 2, 0, 1, 2, 3, 1}));
    EXPECT_EQ(test::hostCopy(data.vertices, 3), (std::vector<float>{5, 10, 15}));
    EXPECT_EQ(data.vertexMap[2], 3);
    EXPECT_EQ(data.vertexMap[1], -1);
    EXPECT_EQ(data.faceMap[2], 1);
    EXPECT_EQ(test::hostCopy(data.pairUpdates, 20), std::vector<float>(20, 0.0f));
    // Device records of listed faces in the range's numbering.
    std::vector<uint32_t> clipped;
    const std::vector<uint32_t>& listed = data.clipToRange({0, 2, 1, 3}, clipped);
    EXPECT_EQ(listed, (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(data.deviceFaces(listed, mesh), (std::vector<uint32_t>{1, 2, 3, 1, 0, 1, 2, 0}));
    // The whole mesh replaces the range and its numbering.
    data.uploadWhole(mesh);
    EXPECT_TRUE(data.wholeMesh);
    EXPECT_EQ(&data.clipToRange({0, 2}, clipped) == &clipped, false);
    EXPECT_EQ(data.deviceFaces({2}, mesh), (std::vector<uint32_t>{7, 9, 2, 2}));
    EXPECT_EQ(test::hostCopy(data.faces, 4), (std::vector<unsigned int>{1, 2, 3, 0}));
}

TEST_F(OpenCLTest, MeshDataGPUClipKeepsTheRangeInInputOrder) {
    std::vector<std::array<uint32_t, 3>> faces(30, {0, 1, 2});
    const Mesh mesh = meshWithFaces(3, faces);
    MeshDataGPU data;
    std::vector<uint32_t> out;
    const std::vector<uint32_t> ids = {19, 9, 10, 20, 15};
    EXPECT_EQ(&data.clipToRange(ids, out), &ids);
    data.uploadRange(mesh, 10, 20);
    EXPECT_EQ(data.clipToRange(ids, out), (std::vector<uint32_t>{19, 10, 15}));
}

TEST_F(OpenCLTest, MeshDataGPUVisitsBlocks) {
    struct Case {
        const char* name;
        size_t faces;
        bool whole;
        std::vector<std::pair<unsigned long, unsigned long>> calls;
    };
    const std::vector<Case> cases = {
        {"blocks", 25, false, {{0, 10}, {10, 20}, {20, 25}}},
        {"no faces", 0, false, {}},
        {"whole", 25, true, {{0, 25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Mesh mesh =
            meshWithFaces(3, std::vector<std::array<uint32_t, 3>>(c.faces, {0, 1, 2}));
        MeshDataGPU data;
        if (c.whole) data.uploadWhole(mesh);
        std::vector<std::pair<unsigned long, unsigned long>> calls;
        data.forEachBlock(
            10, mesh, [&](MeshDataGPU& block, unsigned long first, unsigned long end) {
                calls.emplace_back(first, end);
                EXPECT_EQ(block.faceCount, int(end - first));
            });
        EXPECT_EQ(calls, c.calls);
    }
    MeshDataGPU data;
    EXPECT_THROW(data.forEachBlock(10, meshWithFaces(3, {{0, 1, 2}}), nullptr),
                 std::bad_function_call);
    data.uploadRange(meshWithFaces(3, {}), 0, 0);
    EXPECT_EQ(data.faceCount, 0);
}

TEST_F(OpenCLTest, CameraDataGPUClearsItsMaps) {
    CameraDataGPU data;
    EXPECT_EQ(data.name, "null");
    EXPECT_EQ(data.part.camera, -1);
    const CameraPart part{3, 5, 6, 7, 4, 1, 1, 5, 2};
    data.prepare("cam56", part);
    EXPECT_EQ(data.channels, 0);
    EXPECT_FALSE(data.hasPhoto);
    EXPECT_EQ(data.width, 7u);
    EXPECT_EQ(test::hostCopy(data.depth, 28), std::vector<float>(28, FLT_MAX));
    EXPECT_EQ(test::hostCopy(data.faceIds, 28), std::vector<unsigned int>(28, 0xFFFFFFFFu));
    EXPECT_EQ(test::hostCopy(data.attributesB, 84), std::vector<float>(84, 0.0f));

    const any_image pixels = photo(6, 4, 10);
    data.upload("cam00", pixels, part);
    EXPECT_TRUE(data.hasPhoto);
    EXPECT_EQ(data.channels, 3);
    EXPECT_EQ(data.image.download().row(3)[17], pixels.row(3)[17]);
}

TEST_F(OpenCLTest, CameraDataGPURefusesBadPhotoParts) {
    struct Case {
        const char* name;
        int type;
        int channels;
        const char* message;
    };
    const std::vector<Case> cases = {{"type 0", 0, 3, "Invalid data type"},
                                     {"type 12", 12, 3, "Invalid data type"},
                                     {"negative channels", 2, -1, "Negative channel count"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        any_image part = photo(4, 4, 0);
        part.type = static_cast<DataType>(c.type);
        part.channels = c.channels;
        CameraDataGPU data;
        try {
            data.upload("x", part, CameraPart{});
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Writes recognisable maps into a camera record.
void fillMaps(CameraDataGPU& data, float base) {
    const size_t n = data.width * data.height;
    std::vector<float> depth(n), a(3 * n), b(3 * n);
    std::vector<unsigned int> ids(n);
    for (size_t i = 0; i < n; ++i) depth[i] = base + float(i), ids[i] = unsigned(i * 3);
    for (size_t i = 0; i < 3 * n; ++i) a[i] = base * 2 + float(i), b[i] = -base - float(i);
    data.depth.upload(depth.data(), n);
    data.faceIds.upload(ids.data(), n);
    data.attributesA.upload(a.data(), 3 * n);
    data.attributesB.upload(b.data(), 3 * n);
}

TEST_F(OpenCLTest, CameraDataSwapKeepsHostCopiesUntilTakenOrCleared) {
    const any_image pixels = photo(6, 4, 30);
    const CameraPart part{5, 0, 0, 6, 4, 0, 0, 6, 4};
    CameraDataGPU data;
    data.upload("cam500", pixels, part);
    fillMaps(data, 100);
    const std::vector<float> depth = test::hostCopy(data.depth, 24);
    const std::vector<float> attributes = test::hostCopy(data.attributesB, 72);

    refinement::CameraDataRealSwap swap;
    EXPECT_THROW(swap.restore({5, 0}, data, pixels), std::out_of_range);
    swap.store({5, 0}, data);
    swap.store({5, 1}, data);
    swap.store({6, 0}, data);
    EXPECT_EQ(swap.size(), 3u);
    // Another tile in the same record, then the stored one back, twice.
    CameraDataGPU other = CameraDataGPU();
    other.upload("cam600", photo(6, 4, 90), CameraPart{6, 0, 0, 6, 4, 0, 0, 6, 4});
    fillMaps(other, 7);
    for (int round = 0; round < 2; ++round) {
        swap.restore({5, 0}, other, pixels);
        EXPECT_EQ(other.name, "cam500");
        EXPECT_EQ(other.part, part);
        EXPECT_EQ(test::hostCopy(other.depth, 24), depth);
        EXPECT_EQ(test::hostCopy(other.attributesB, 72), attributes);
        EXPECT_EQ(other.image.download().row(2)[5], pixels.row(2)[5]);
    }
    swap.take({5, 0}, other, pixels);
    EXPECT_THROW(swap.restore({5, 0}, other, pixels), std::out_of_range);
    swap.restore({5, 1}, other, pixels);
    swap.clear();
    EXPECT_THROW(swap.restore({6, 0}, other, pixels), std::out_of_range);

    // The do-nothing base never fails and never touches the record.
    refinement::CameraDataSwap none;
    none.store({1, 0}, data);
    none.restore({9, 9}, data, pixels);
    none.take({9, 9}, data, pixels);
    none.clear();
    EXPECT_EQ(test::hostCopy(data.depth, 24), depth);
}

TEST_F(OpenCLTest, ReprojectedCameraSwapRestoresAllButTheImageAndWork) {
    ReprojectedCamera data;
    data.resize(5, 3, 3, kDataTypeUInt8);
    data.name = "cam1";
    data.partnerLabel = "cam2";
    std::vector<float> weight(15), stats(45);
    std::vector<unsigned char> mask(15);
    for (size_t i = 0; i < 15; ++i)
        weight[i] = float(i), mask[i] = static_cast<unsigned char>(i % 3);
    for (size_t i = 0; i < 45; ++i) stats[i] = 0.5f * float(i);
    data.weight.upload(weight.data(), 15);
    data.mask.upload(mask.data(), 15);
    data.stats[4].upload(stats.data(), 45);

    refinement::ReprojectedCameraRealSwap swap;
    swap.store({1, 0}, data);
    swap.store({1, 0}, data);  // replaces the first copy
    EXPECT_EQ(swap.size(), 1u);

    ReprojectedCamera other;
    other.resize(5, 3, 3, kDataTypeUInt8);
    const std::vector<float> ones(15, 1.0f);
    other.work[1].upload(ones.data(), 15);
    swap.take({1, 0}, other);
    EXPECT_EQ(other.name, "cam1");
    EXPECT_EQ(other.partnerLabel, "cam2");
    EXPECT_EQ(other.width, 5u);
    EXPECT_EQ(test::hostCopy(other.weight, 15), weight);
    EXPECT_EQ(test::hostCopy(other.mask, 15), mask);
    EXPECT_EQ(test::hostCopy(other.stats[4], 45), stats);
    EXPECT_EQ(test::hostCopy(other.work[1], 15), ones);
    EXPECT_THROW(swap.restore({1, 0}, other), std::out_of_range);
}

}  // namespace
}  // namespace quarvel
