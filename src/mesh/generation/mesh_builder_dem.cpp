#include "mesh/generation/mesh_builder_dem.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "crs/coordinate_transform.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "image/fill_no_data.h"
#include "image/ops/kernels/distance_transform.h"
#include "mesh/elevation/dem_data_source.h"
#include "mesh/elevation/elevation_filters.h"
#include "mesh/elevation/elevation_masks.h"
#include "mesh/geometry/terrain_approximation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

namespace quarvel {

namespace {

// Grids whose width plus height exceed this are interpolated coarse to fine.
constexpr size_t kCoarseToFineSize = 10000;
// Squared distance, in coarse cells, beyond which a cell is left to the coarser level.
constexpr float kCoarseDistance2 = 1000.f;
constexpr float kFarAway = 1e6f;

class WallClock {
public:
    double seconds() const {
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        return s < 0 ? 0 : s;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

bool usableRect(const double rect[4]) {
    const double w = rect[2] - rect[0], h = rect[3] - rect[1];
    return std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0 && std::isfinite(rect[0]) &&
           std::isfinite(rect[1]);
}

// Bilinear sample of a coarse grid at fine cell (j, i), that is at (j / 2, i / 2). The coarse
// grid has (W + 3) / 2 columns, so the right and lower neighbours always exist. Any empty
// neighbour makes the sample empty: the empty marker is never blended into a height.
float sampleHalf(const typed_image<float>& z, size_t j, size_t i) {
    const size_t m = j / 2, n = i / 2;
    const float fu = (j & 1) ? 0.5f : 0.f, fv = (i & 1) ? 0.5f : 0.f;
    const float* r0 = z.row(n);
    const float* r1 = z.row(n + 1);
    const float a = r0[m], b = r0[m + 1], c = r1[m], d = r1[m + 1];
    if (a == MeshBuilderDem::kEmpty || b == MeshBuilderDem::kEmpty || c == MeshBuilderDem::kEmpty ||
        d == MeshBuilderDem::kEmpty)
        return MeshBuilderDem::kEmpty;
    return a * (1 - fu) * (1 - fv) + b * fu * (1 - fv) + c * (1 - fu) * fv + d * fu * fv;
}

// The same sampling for the distance guard, whose values are never empty.
float sampleGuard(const typed_image<float>& g, size_t j, size_t i) {
    const size_t m = j / 2, n = i / 2;
    const float fu = (j & 1) ? 0.5f : 0.f, fv = (i & 1) ? 0.5f : 0.f;
    const float* r0 = g.row(n);
    const float* r1 = g.row(n + 1);
    return r0[m] * (1 - fu) * (1 - fv) + r0[m + 1] * fu * (1 - fv) + r1[m] * (1 - fu) * fv +
           r1[m + 1] * fu * fv;
}

}  // namespace

MeshBuilderDem::MeshBuilderDem() = default;

void MeshBuilderDem::build(const std::shared_ptr<Frame>& frame,
                           MeshModel& model,
                           const ProgressCallback& progress) {
    if (!frame) throw null_frame();
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) throw null_chunk();
    const oriented_bbox3<double> region = chunk->region();
    if (region.size[0] == 0 && region.size[1] == 0 && region.size[2] == 0)
        throw permanent_error("Empty region");

    // The grid lies in the region's own frame: chunk = R grid + c.
    matrix4x4<double> chunk_from_grid = matrix4x4<double>::identityMatrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) chunk_from_grid(r, c) = region.rotation(r, c);
        chunk_from_grid(r, 3) = region.center[r];
    }
    matrix4x4<double> grid_from_chunk;
    chunk_from_grid.inverse(grid_from_chunk);
    const double rect[4] = {
        -region.size[0] / 2, -region.size[1] / 2, region.size[0] / 2, region.size[1] / 2};
    const double min_corner[2] = {rect[0], rect[1]};
    const double max_corner[2] = {rect[2], rect[3]};

    DemDataSource source_points;
    source_points.setTransform(CoordinateTransform(grid_from_chunk));
    source_points.setClasses(classes);
    source_points.setNoDataValue(kEmpty);
    source_points.setFilterSize(maxHoleSize);
    if (source == 1) {
        const std::shared_ptr<DenseCloud> dense = frame->denseCloud();
        if (!dense) throw null_dense_cloud();
        source_points.prepareDenseCloud(dense);
    } else if (source == 0) {
        const std::shared_ptr<PointCloud> tie_points = frame->pointCloud();
        if (!tie_points) throw null_point_cloud();
        source_points.preparePointCloud(tie_points);
    }
    progress.progress(10);

    const double r = source_points.resolution();
    if (r == 0) throw std::runtime_error("Zero grid resolution");
    const double limit = std::ldexp(r, 64);
    // A resolution that is not a finite positive number cannot size a grid either.
    if (!(r > 0) || !std::isfinite(r) || rect[2] - rect[0] > limit || rect[3] - rect[1] > limit)
        throw std::runtime_error("Grid size overflow");
    const uint64_t width = std::max<uint64_t>(uint64_t((rect[2] - rect[0]) / r), 2);
    const uint64_t height = std::max<uint64_t>(uint64_t((rect[3] - rect[1]) / r), 2);
    std::cout << "generating " << width << "x" << height << " grid (" << r << " resolution)"
              << std::endl;

    std::cout << "rasterizing dem..." << std::flush;
    WallClock raster_clock;
    typed_image<float> grid = source_points.rasterize(min_corner, max_corner, width, height);
    std::cout << " done in " << raster_clock.seconds() << " sec" << std::endl;
    if (grid.data == nullptr) throw null_image();

    std::cout << "filtering dem..." << std::flush;
    WallClock filter_clock;
    filterElevationTile(source_points, grid, min_corner, max_corner);
    std::cout << " done in " << filter_clock.seconds() << " sec" << std::endl;
    progress.progress(20);

    if (interpolate) {
        interpolateHoles(grid, rect, ProgressAdaptor(progress, 20, 80));
        if (minCameras > 0)
            maskByPhotoCoverage(grid,
                                *frame,
                                CoordinateTransform(grid_from_chunk),
                                min_corner,
                                max_corner,
                                minCameras,
                                kEmpty);
    }
    progress.progress(80);

    // The mesh is built aside and installed only once it holds faces, so that a failure or a
    // grid the filters emptied never leaves the model half replaced or silently empty.
    bool any_height = false;
    for (size_t i = 0; i < grid.height && !any_height; ++i)
        for (size_t j = 0; j < grid.width && !any_height; ++j)
            any_height = grid.row(i)[j * size_t(grid.channels)] != kEmpty;
    if (!any_height) throw permanent_error("Empty surface");
    const std::shared_ptr<Mesh> target = model.mesh();
    if (!target) throw null_mesh();
    MeshModel scratch;
    triangulateGrid(scratch, grid, rect, ProgressAdaptor(progress, 80, 99));
    transformVertices(scratch, grid_from_chunk, rect);
    const std::shared_ptr<Mesh> built = scratch.mesh();
    if (built->faces.empty()) throw permanent_error("Empty surface");
    target->vertices.swap(built->vertices);
    target->faces.swap(built->faces);
    model.checkUV();
    progress.progress(100);
    resolution = r;
}

void MeshBuilderDem::interpolateHoles(typed_image<float>& grid,
                                      const double rect[4],
                                      const ProgressCallback& progress) {
    const WallClock clock;
    const size_t W = grid.width, H = grid.height;
    if (grid.data == nullptr || W == 0 || H == 0 || grid.channels != 1) return;
    // Sites are placed by cell position: without area every cell sits at one point and there
    // is nothing to interpolate between.
    if (!usableRect(rect)) return;
    const double w = rect[2] - rect[0], h = rect[3] - rect[1];
    const double s = (double(W) / w + double(H) / h) * 0.5;

    Triangulation triangulation;
    const struct {
        int64_t id;
        double x, y;
    } corners[4] = {{-1, rect[0] - w / 2, rect[1] - h / 2},
                    {-2, rect[0] - w / 2, rect[3] + h / 2},
                    {-3, rect[2] + w / 2, rect[1] - h / 2},
                    {-4, rect[2] + w / 2, rect[3] + h / 2}};
    for (const auto& c : corners)
        triangulation.insert(Vertex{float(c.x * s), float(c.y * s), c.id}, 0);

    uint64_t rejected = 0;
    for (size_t i = 0; i < H; ++i) {
        const float* row = grid.row(i);
        for (size_t j = 0; j < W; ++j) {
            if (row[j] == kEmpty) continue;
            const bool rim = (j > 0 && row[j - 1] == kEmpty) ||
                             (j + 1 < W && row[j + 1] == kEmpty) ||
                             (i > 0 && grid.row(i - 1)[j] == kEmpty) ||
                             (i + 1 < H && grid.row(i + 1)[j] == kEmpty);
            if (!rim) continue;
            const Vertex v{float((double(j) / W * w + rect[0]) * s),
                           float((double(i) / H * h + rect[1]) * s),
                           int64_t(i * W + j)};
            if (!triangulation.insert(v, int(triangulation.triangleCount()) - 1)) ++rejected;
        }
        progress.progress(double(i) * 20 / H);
    }
    if (rejected > 0) std::cout << rejected << " vertices rejected" << std::endl;
    std::cout << "constructed triangulation from " << triangulation.vertexCount() << " vertices, "
              << triangulation.triangleCount() << " faces" << std::endl;

    interpolateGrid(triangulation, grid, grid, W, H, s, rect, ProgressAdaptor(progress, 20, 100));
    std::cout << "grid interpolated in " << clock.seconds() << " sec" << std::endl;
}

void MeshBuilderDem::interpolateGrid(const Triangulation& triangulation,
                                     const typed_image<float>& data,
                                     typed_image<float>& out,
                                     size_t width,
                                     size_t height,
                                     double s,
                                     const double rect[4],
                                     const ProgressCallback& progress) {
    interpolateLevel(triangulation, data, out, width, height, 1, s, rect, progress);
}

// One level of the interpolation. A cell of this level covers cell_step x cell_step cells of
// the full-resolution grid and takes its site at the position of the first of them, so that
// the coarse values line up with the fine cells they are sampled back into.
void MeshBuilderDem::interpolateLevel(const Triangulation& triangulation,
                                      const typed_image<float>& data,
                                      typed_image<float>& out,
                                      size_t W,
                                      size_t H,
                                      size_t cell_step,
                                      double s,
                                      const double rect[4],
                                      const ProgressCallback& progress) {
    if (out.data == nullptr || W == 0 || H == 0 || W > out.width || H > out.height) return;
    if (data.data == nullptr || data.width == 0) return;
    const size_t full_w = data.width, full_h = data.height;
    const double w = rect[2] - rect[0], h = rect[3] - rect[1];
    const bool coarse_to_fine = W + H > kCoarseToFineSize;
    const size_t cw = (W + 3) / 2, ch = (H + 3) / 2;

    typed_image<float> guard;
    if (coarse_to_fine) {
        guard = typed_image<float>(cw, ch, 1);
        guard.fill(kFarAway);
        for (size_t i = 0; i < H; ++i) {
            const float* row = out.row(i);
            for (size_t j = 0; j < W; ++j)
                if (row[j] != kEmpty) guard.row(i / 2)[j / 2] = 0;
        }
        squaredDistanceTransform(guard.data, guard.stride * sizeof(float), cw, ch);
    }

    const auto height_of = [&](int64_t id) {
        return data.row(size_t(id) / full_w)[size_t(id) % full_w];
    };
    StoredException failure;
    uint64_t failed = 0, finished = 0;
#pragma omp parallel
    {
        std::unique_ptr<Triangulation::NaturalNeighbours> query;
        try {
            query = std::make_unique<Triangulation::NaturalNeighbours>(triangulation);
        } catch (const std::exception& e) {
            failure.store(e);
        }
#pragma omp for schedule(dynamic, 10)
        for (int64_t row_index = 0; row_index < int64_t(H); ++row_index) {
            if (failure.hasException() || !query) continue;
            try {
                const size_t i = size_t(row_index);
                float* row = out.row(i);
                uint64_t row_failed = 0;
                const double y = (double(i * cell_step) / full_h * h + rect[1]) * s;
                for (size_t j = 0; j < W; ++j) {
                    if (row[j] != kEmpty) continue;
                    if (coarse_to_fine && sampleGuard(guard, j, i) > kCoarseDistance2) continue;
                    const double x = (double(j * cell_step) / full_w * w + rect[0]) * s;
                    double sum_w = 0, sum_wz = 0;
                    if (query->compute(float(x), float(y))) {
                        for (const auto& [v, weight] : query->result()) {
                            const int64_t id = triangulation.vertices()[v].id;
                            if (id < 0) continue;
                            // A site without a usable height lends no weight.
                            const float z = height_of(id);
                            if (!std::isfinite(z)) continue;
                            sum_w += weight;
                            sum_wz += weight * z;
                        }
                    }
                    if (sum_w != 0)
                        row[j] = float(sum_wz / sum_w);
                    else
                        ++row_failed;
                }
                uint64_t done = 0;
#pragma omp critical(quarvel_dem_interpolation)
                {
                    failed += row_failed;
                    done = ++finished;
                }
                progress.progress(double(done) * 50 / H);
            } catch (const std::exception& e) {
                failure.store(e);
            } catch (...) {
                failure.storeUnknown();
            }
        }
    }
    failure.rethrow();
    if (failed > 0) std::cout << failed << " interpolations failed" << std::endl;
    if (!coarse_to_fine) return;

    // Cells far from any data are filled one level coarser and sampled back.
    typed_image<float> z(cw, ch, 1);
    for (size_t l = 0; l < ch; ++l)
        for (size_t k = 0; k < cw; ++k) {
            double sum = 0;
            int count = 0;
            bool empty = false;
            for (size_t i = 2 * l; i < std::min(2 * l + 2, H); ++i)
                for (size_t j = 2 * k; j < std::min(2 * k + 2, W); ++j) {
                    const float v = out.row(i)[j];
                    if (v == kEmpty) empty = true;
                    sum += v;
                    ++count;
                }
            // A coarse cell beyond the fine grid has no cell to average and is interpolated.
            z.row(l)[k] = (empty || count == 0) ? kEmpty : float(sum / count);
        }
    interpolateLevel(
        triangulation, data, z, cw, ch, cell_step * 2, s, rect, ProgressAdaptor(progress, 50, 90));
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < int64_t(H); ++i) {
        float* row = out.row(size_t(i));
        for (size_t j = 0; j < W; ++j)
            if (row[j] == kEmpty) row[j] = sampleHalf(z, j, size_t(i));
    }
}

void MeshBuilderDem::triangulateGrid(MeshModel& model,
                                     typed_image<float>& grid,
                                     const double rect[4],
                                     const ProgressCallback& progress) {
    if (grid.data == nullptr) throw null_image();
    const std::shared_ptr<Mesh> mesh = model.mesh();
    if (!mesh) throw null_mesh();
    const size_t W = grid.width, H = grid.height;

    typed_image<unsigned char> mask(W, H, 1);
    bool any_height = false;
    for (size_t i = 0; i < H; ++i)
        for (size_t j = 0; j < W; ++j) {
            const bool full = grid.row(i)[j] != kEmpty;
            mask.row(i)[j] = full ? 255 : 0;
            any_height = any_height || full;
        }
    fillNoData(grid, kEmpty);

    const double dx = (rect[2] - rect[0]) / double(W), dy = (rect[3] - rect[1]) / double(H);
    const double cell_size = (dx + dy) * 0.5;
    const double error_threshold = cell_size * 0.5;
    std::cout << "triangulating..." << std::flush;
    const WallClock clock;

    // Without any height there is nothing to approximate: the mesh ends empty.
    std::vector<uint8_t> selected;
    std::vector<TerrainApproximation::GridTriangle> triangles;
    size_t point_count = 0;
    if (any_height && W >= 2 && H >= 2) {
        // The approximation reads the grid packed, row after row.
        typed_image<float> packed;
        const float* heights = grid.data;
        if (grid.stride != W || grid.channels != 1) {
            packed = typed_image<float>(W, H, 1);
            for (size_t i = 0; i < H; ++i) std::copy(grid.row(i), grid.row(i) + W, packed.row(i));
            heights = packed.data;
        }
        float* lowered = packed.data ? packed.data : grid.data;
        TerrainApproximation approximation({W, H, heights, false, cell_size});
        // Filled cells sink ten cells below the surface: the greedy error then pulls vertices
        // to the edges of the holes, so the faces that are dropped there stay small.
        const float drop = float(cell_size) * -10.f;
#pragma omp parallel for schedule(static)
        for (int64_t i = 0; i < int64_t(H); ++i) {
            float* row = lowered + size_t(i) * W;
            const unsigned char* m = mask.row(size_t(i));
            for (size_t j = 0; j < W; ++j)
                if (m[j] == 0 && row[j] != kEmpty) row[j] = row[j] + drop;
        }
        const uint64_t target = faceCount / 2;
        for (uint64_t k = 1;; ++k) {
            if (!approximation.insertNext()) break;
            if (target > 0) {
                if (approximation.pointCount() >= target) break;
                if (k % 100000 == 0)
                    progress.progress(double(approximation.pointCount()) * 100 / target);
            } else if (approximation.maxError() < error_threshold) {
                break;
            }
        }
        point_count = approximation.pointCount();
        selected = approximation.isSelected();
        triangles = approximation.triangles();
    }
    std::cout << " " << point_count << " points" << std::flush;

    mesh->vertices.clear();
    mesh->faces.clear();
    // Vertex index per cell, -1 for cells that give no vertex.
    std::vector<int64_t> index(selected.empty() ? 0 : W * H, -1);
    size_t count = 0;
    for (size_t c = 0; c < index.size(); ++c)
        if (selected[c] == 1 && mask.row(c / W)[c % W] == 255 && grid.row(c / W)[c % W] != kEmpty)
            ++count;
    mesh->vertices.reserve(count);
    const float fdx = float(dx), fdy = float(dy);
    for (size_t i = 0; i < H && !index.empty(); ++i)
        for (size_t j = 0; j < W; ++j) {
            const float z = grid.row(i)[j];
            if (selected[i * W + j] != 1 || mask.row(i)[j] != 255 || z == kEmpty) continue;
            index[i * W + j] = int64_t(mesh->vertices.size());
            mesh->vertices.push_back(
                MeshVertexP{(float(j) + 0.5f) * fdx, (float(i) + 0.5f) * fdy, z});
        }
    mesh->faces.reserve(triangles.size());
    for (const auto& t : triangles) {
        int64_t v[3];
        for (int k = 0; k < 3; ++k) v[k] = index[size_t(t.row[k]) * W + size_t(t.col[k])];
        if (v[0] < 0 || v[1] < 0 || v[2] < 0) continue;
        MeshFaceP f;
        for (int k = 0; k < 3; ++k) f.v[k] = uint32_t(v[k]);
        mesh->faces.push_back(f);
    }
    std::cout << " " << triangles.size() << " faces done in " << clock.seconds() << " sec"
              << std::endl;
}

void MeshBuilderDem::transformVertices(MeshModel& model,
                                       const matrix4x4<double>& chunk_to_grid,
                                       const double rect[4]) {
    const std::shared_ptr<Mesh> mesh = model.mesh();
    if (!mesh) throw null_mesh();
    matrix4x4<double> grid_to_chunk;
    chunk_to_grid.inverse(grid_to_chunk);
    const matrix3x3<double> rotation = grid_to_chunk.rotation();
    const double hw = grid_to_chunk(3, 3);
    float b[9];
    for (int k = 0; k < 9; ++k) b[k] = float(rotation.m[k]);
    float t[3];
    for (int r = 0; r < 3; ++r) {
        const float translation = hw != 0 ? float(grid_to_chunk(r, 3) / hw) : 0.f;
        t[r] = translation + b[r * 3] * float(rect[0]) + b[r * 3 + 1] * float(rect[1]);
    }
    std::vector<MeshVertexP>& vertices = mesh->vertices;
#pragma omp parallel for schedule(static)
    for (int64_t k = 0; k < int64_t(vertices.size()); ++k) {
        MeshVertexP& v = vertices[size_t(k)];
        const float x = v.x, y = v.y, z = v.z;
        v.x = b[0] * x + b[1] * y + b[2] * z + t[0];
        v.y = b[3] * x + b[4] * y + b[5] * z + t[1];
        v.z = b[6] * x + b[7] * y + b[8] * z + t[2];
    }
}

}  // namespace quarvel
