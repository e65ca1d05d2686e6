#include "core/progress.h"
#include "document/mesh/mesh_model.h"
#include "formats/mesh/mesh_formats.h"
#include "image/data_type.h"
#include "project/archive_access.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

namespace quarvel {
namespace {

constexpr int kSide = 708;  // 2 x 707 x 707 = 999698 faces

// A textured terrain-like grid of about a million faces: positions, per-corner texture
// coordinates on two pages, RGB vertex colours and two texture pages of 4 MiB each.
std::shared_ptr<MeshModel> makeModel() {
    auto model = std::make_shared<MeshModel>();
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.reserve(kSide * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            mesh->vertices.push_back(
                {x * 0.1f, y * 0.1f, std::sin(x * 0.05f) * std::cos(y * 0.03f)});
    mesh->colors.resize(mesh->vertices.size(), ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    for (uint64_t i = 0; i < mesh->vertices.size(); ++i)
        mesh->colors.setRgb(i, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 128);
    for (int y = 0; y + 1 < kSide; ++y) {
        for (int x = 0; x + 1 < kSide; ++x) {
            const uint32_t a = static_cast<uint32_t>(y * kSide + x);
            const uint32_t quad[2][3] = {{a, a + 1, a + kSide + 1}, {a, a + kSide + 1, a + kSide}};
            for (const auto& corners : quad) {
                Mesh::FaceTypeP face;
                Mesh::FaceTypeT uv;
                for (int c = 0; c < 3; ++c) {
                    face.v[c] = corners[c];
                    uv.v[c] = corners[c];
                }
                uv.page = x < kSide / 2 ? 0 : 1;
                mesh->faces.push_back(face);
                mesh->texture.faces.push_back(uv);
            }
        }
    }
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            mesh->texture.vertices.push_back(
                {static_cast<float>(x) / kSide, static_cast<float>(y) / kSide});
    model->setMesh(mesh);
    for (int page = 0; page < 2; ++page) {
        std::string bytes(4u << 20, static_cast<char>(page));
        bytes[0] = static_cast<char>(0xFF);
        bytes[1] = static_cast<char>(0xD8);
        model->setTexture(static_cast<uint64_t>(page), makeTexture(bytes));
    }
    model->updateInfo();
    return model;
}

void BM_WriteMeshArchive(benchmark::State& state) {
    installArchiveAccess();
    installMeshFormats();
    test::TempDir dir;
    const std::shared_ptr<MeshModel> model = makeModel();
    for (auto _ : state) model->writeArchive(dir.file("model.zip"), ProgressCallback());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(model->faceCount()));
}

void BM_ReadMeshArchive(benchmark::State& state) {
    installArchiveAccess();
    installMeshFormats();
    test::TempDir dir;
    uint64_t faces = 0;
    {
        const std::shared_ptr<MeshModel> model = makeModel();
        faces = model->faceCount();
        model->writeArchive(dir.file("model.zip"), ProgressCallback());
    }
    for (auto _ : state) {
        // The document, then the geometry and both pages, as a view opening the model reads them.
        MeshModel stored(dir.file("model.zip"));
        stored.load();
        benchmark::DoNotOptimize(stored.mesh()->faces.size());
        benchmark::DoNotOptimize(stored.texture(1)->data.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(faces));
}

BENCHMARK(BM_WriteMeshArchive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMeshArchive)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarvel
