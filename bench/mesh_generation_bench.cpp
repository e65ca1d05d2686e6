// Poisson meshing of a 2-million-point cloud at depth 10 and quadric decimation of a
// 2-million-face mesh to 200,000 faces, each against Open3D on the same input (run through
// bench/mesh_generation_open3d.py). Prints the time ratio ours / Open3D and the largest distance
// of each result's vertices to the true surface (a torus).

#include "core/parallel.h"
#include "core/progress.h"
#include "document/mesh/mesh_model.h"
#include "mesh/generation/decimate_mesh.h"
#include "mesh/generation/mesh_builder_poisson.h"
#include "mesh/generation/poisson_point_stream.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace quarvel {
namespace {

constexpr double kBigR = 1.0;
constexpr double kSmallR = 0.4;
const double kPi = std::acos(-1.0);

// A torus grid of nu x nv vertices (2 nu nv faces), outward winding.
std::shared_ptr<Mesh> torus(int nu, int nv) {
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.reserve(size_t(nu) * nv);
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const double u = 2 * kPi * i / nu, v = 2 * kPi * j / nv;
            const double ring = kBigR + kSmallR * std::cos(v);
            mesh->vertices.push_back(MeshVertexP{float(ring * std::cos(u)),
                                                 float(ring * std::sin(u)),
                                                 float(kSmallR * std::sin(v))});
        }
    mesh->faces.reserve(size_t(2) * nu * nv);
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const uint32_t a = uint32_t(i * nv + j), b = uint32_t(((i + 1) % nu) * nv + j),
                           c = uint32_t(((i + 1) % nu) * nv + (j + 1) % nv),
                           d = uint32_t(i * nv + (j + 1) % nv);
            MeshFaceP f1, f2;
            f1.v[0] = a, f1.v[1] = b, f1.v[2] = c;
            f2.v[0] = a, f2.v[1] = c, f2.v[2] = d;
            mesh->faces.push_back(f1);
            mesh->faces.push_back(f2);
        }
    return mesh;
}

double torusError(const Mesh& mesh) {
    double worst = 0;
    for (const MeshVertexP& p : mesh.vertices) {
        const double ring = std::sqrt(double(p.x) * p.x + double(p.y) * p.y) - kBigR;
        worst = std::max(worst, std::fabs(std::sqrt(ring * ring + double(p.z) * p.z) - kSmallR));
    }
    return worst;
}

std::string scratchPath(const char* name) {
    return std::string("/tmp/quarvel_bench_") + name;
}

// Runs the Open3D side; returns its seconds, its error and its face count.
bool runOpen3D(const std::string& args, double& seconds, double& error, double& faces) {
    const std::string command =
        "/usr/bin/python3 " QUARVEL_BENCH_DIR "/mesh_generation_open3d.py " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    const int read = std::fscanf(pipe, "%lf %lf %lf", &seconds, &error, &faces);
    pclose(pipe);
    return read == 3;
}

double g_poisson_seconds = 0;
double g_decimation_seconds = 0;

void BM_PoissonDepth10(benchmark::State& state) {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(torus(2000, 1000));  // 2,000,000 points
    for (auto _ : state) {
        MeshBuilderPoisson builder;
        oriented_bbox3<double> region;
        region.size = vector3<double>(2 * (kBigR + kSmallR) * 1.05,
                                      2 * (kBigR + kSmallR) * 1.05,
                                      2 * (kBigR + kSmallR) * 1.05);
        builder.setRegion(region);
        builder.depth = 10;
        builder.cellSize = region.size[0] / 1024;
        builder.samplesPerNode = 1.5f;
        MeshModel out;
        const auto start = std::chrono::steady_clock::now();
        PoissonPointStream stream({model}, -1.0);
        builder.initSolver(stream, ProgressCallback());
        builder.buildModel(out, ProgressCallback());
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(spent.count());
        g_poisson_seconds = spent.count();
        state.counters["faces"] = double(out.mesh()->faces.size());
        state.counters["error"] = torusError(*out.mesh());
    }
}

void BM_PoissonDepth10Open3D(benchmark::State& state) {
    const std::shared_ptr<Mesh> mesh = torus(2000, 1000);
    std::vector<vector3<float>> normals;
    mesh->computeVertexNormals(normals);
    {
        std::ofstream out(scratchPath("poisson.bin"), std::ios::binary);
        for (size_t i = 0; i < mesh->vertices.size(); ++i) {
            const float rec[6] = {mesh->vertices[i].x,
                                  mesh->vertices[i].y,
                                  mesh->vertices[i].z,
                                  normals[i][0],
                                  normals[i][1],
                                  normals[i][2]};
            out.write(reinterpret_cast<const char*>(rec), sizeof(rec));
        }
    }
    for (auto _ : state) {
        double seconds = 0, error = 0, faces = 0;
        if (!runOpen3D("poisson " + scratchPath("poisson.bin") + " 1.0 0.4 " +
                           std::to_string(maxThreadCount()) + " 10",
                       seconds,
                       error,
                       faces)) {
            state.SkipWithError("Open3D (python3-open3d) did not run");
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["faces"] = faces;
        state.counters["error"] = error;
        state.counters["ratio"] = g_poisson_seconds / seconds;
        std::cout << "Poisson depth 10, 2M points: ours / Open3D = " << g_poisson_seconds / seconds
                  << std::endl;
    }
    std::remove(scratchPath("poisson.bin").c_str());
}

void BM_Decimate2MTo200k(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_shared<MeshModel>();
        model->setMesh(torus(1000, 1000));  // 2,000,000 faces
        MeshModel out;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        decimateMesh(*model, out, ProgressCallback(), 200000);
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(spent.count());
        g_decimation_seconds = spent.count();
        state.counters["faces"] = double(out.mesh()->faces.size());
        state.counters["error"] = torusError(*out.mesh());
    }
}

void BM_Decimate2MTo200kOpen3D(benchmark::State& state) {
    const std::shared_ptr<Mesh> mesh = torus(1000, 1000);
    {
        std::ofstream out(scratchPath("decimate.bin"), std::ios::binary);
        const uint64_t counts[2] = {mesh->vertices.size(), mesh->faces.size()};
        out.write(reinterpret_cast<const char*>(counts), sizeof(counts));
        out.write(reinterpret_cast<const char*>(mesh->vertices.data()),
                  std::streamsize(mesh->vertices.size() * sizeof(MeshVertexP)));
        for (const MeshFaceP& f : mesh->faces)
            out.write(reinterpret_cast<const char*>(f.v), sizeof(f.v));
    }
    for (auto _ : state) {
        double seconds = 0, error = 0, faces = 0;
        if (!runOpen3D("decimate " + scratchPath("decimate.bin") + " 1.0 0.4 " +
                           std::to_string(maxThreadCount()) + " 200000",
                       seconds,
                       error,
                       faces)) {
            state.SkipWithError("Open3D (python3-open3d) did not run");
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["faces"] = faces;
        state.counters["error"] = error;
        state.counters["ratio"] = g_decimation_seconds / seconds;
        std::cout << "Decimation 2M -> 200k faces: ours / Open3D = "
                  << g_decimation_seconds / seconds << std::endl;
    }
    std::remove(scratchPath("decimate.bin").c_str());
}

BENCHMARK(BM_PoissonDepth10)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PoissonDepth10Open3D)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Decimate2MTo200k)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Decimate2MTo200kOpen3D)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quarvel
