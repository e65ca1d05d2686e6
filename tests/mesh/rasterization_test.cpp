#include "mesh/gpu/rasterization.h"

#include "gpu/gpu_exception.h"
#include "gpu/gpu_test_support.h"
#include "mesh/gpu/fill_memory.h"
#include "refine_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quarvel {
namespace {

using test::OpenCLTest;

constexpr float kNoDepth = 3.4028235e38f;
constexpr unsigned kNoFace = 0xFFFFFFFFu;

struct Raster {
    std::vector<float> depth;
    std::vector<unsigned> face_id;
    std::vector<float> normals;
    std::vector<float> barycentric;
};

struct Window {
    int downscale = 1;
    int width = 64;
    int height = 48;
    int x_offset = 0;
    int y_offset = 0;
    int face_offset = 0;
    int area_x = 0;
    int area_y = 0;
    int area_x_end = 64;
    int area_y_end = 48;
};

// Both passes over cleared buffers, as the refinement runs them.
Raster rasterize(const std::vector<unsigned>& faces,
                 const std::vector<float>& vertices,
                 const CameraTransform& camera,
                 const Window& w) {
    const int pixels = w.width * w.height;
    auto d_faces = test::deviceCopy(faces);
    auto d_vertices = test::deviceCopy(vertices);
    gpu::shared_device_buffer_typed<float> depth(pixels), normals(3 * pixels), bary(3 * pixels);
    gpu::shared_device_buffer_typed<unsigned> ids(pixels);
    gpu::fill_memory<float>(depth, kNoDepth, pixels);
    gpu::fill_memory<unsigned>(ids, kNoFace, pixels);
    gpu::fill_memory<float>(normals, 0.0f, 3 * pixels);
    gpu::fill_memory<float>(bary, 0.0f, 3 * pixels);
    const int nfaces = static_cast<int>(faces.size() / 4);
    const int nvertices = static_cast<int>(vertices.size() / 3);
    for (bool only_depth : {true, false}) {
        gpu::rasterizeTriangles(d_faces,
                                d_vertices,
                                d_vertices,
                                depth,
                                ids,
                                normals,
                                bary,
                                nfaces,
                                nvertices,
                                camera,
                                w.downscale,
                                w.width,
                                w.height,
                                w.x_offset,
                                w.y_offset,
                                w.face_offset,
                                w.area_x,
                                w.area_y,
                                w.area_x_end,
                                w.area_y_end,
                                only_depth);
    }
    return {test::hostCopy(depth, pixels),
            test::hostCopy(ids, pixels),
            test::hostCopy(normals, 3 * pixels),
            test::hostCopy(bary, 3 * pixels)};
}

// A chunk point that the front camera (f = 57.6, principal point at the image centre) sees at
// window pixel (u, v) of a 64 x 48 image, at camera depth z.
std::vector<float> pointAt(double u, double v, double z) {
    const double f = 0.9 * 64;
    return {static_cast<float>((u - 32) * z / f),
            static_cast<float>((v - 24) * z / f),
            static_cast<float>(z)};
}

void append(std::vector<float>& vertices, const std::vector<float>& p) {
    vertices.insert(vertices.end(), p.begin(), p.end());
}

// Signed edge value of p against the edge a -> b.
double edge(const vector2<double>& a, const vector2<double>& b, const vector2<double>& p) {
    return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
}

// The expected raster of one front-facing triangle, on the processor in double precision:
// pixel centres strictly inside, the distances of the vertices interpolated over the window,
// and the weights of vertices 1, 2, 0. Pixels whose centre lies within `margin` of an edge are
// marked -1 (rounding may decide them either way).
struct Expected {
    std::vector<int> covered;
    std::vector<double> depth;
    std::vector<double> bary;
};

Expected referenceRaster(const std::vector<float>& vertices,
                         const CameraTransform& camera,
                         const Window& w) {
    vector2<double> p[3];
    double d[3];
    for (int k = 0; k < 3; ++k) {
        const vector3<double> x(vertices[3 * k], vertices[3 * k + 1], vertices[3 * k + 2]);
        vector2<double> pixel;
        EXPECT_TRUE(camera.project(x, pixel));
        p[k] = vector2<double>(pixel[0] / w.downscale - w.x_offset,
                               pixel[1] / w.downscale - w.y_offset);
        d[k] = (x - camera.center()).norm();
    }
    const double area = edge(p[0], p[1], p[2]);
    Expected e;
    const int pixels = w.width * w.height;
    e.covered.assign(pixels, 0);
    e.depth.assign(pixels, 0.0);
    e.bary.assign(3 * pixels, 0.0);
    for (int y = 0; y < w.height; ++y) {
        for (int x = 0; x < w.width; ++x) {
            const vector2<double> c(x + 0.5, y + 0.5);
            // Weights of vertices 0, 1, 2 from the sub-triangle areas.
            const double b0 = edge(p[1], p[2], c) / area;
            const double b1 = edge(p[2], p[0], c) / area;
            const double b2 = edge(p[0], p[1], c) / area;
            const double margin = 1e-3;
            const int i = y * w.width + x;
            if (b0 > margin && b1 > margin && b2 > margin) {
                e.covered[i] = 1;
            } else if (b0 > -margin && b1 > -margin && b2 > -margin) {
                e.covered[i] = -1;
            }
            e.depth[i] = b0 * d[0] + b1 * d[1] + b2 * d[2];
            e.bary[3 * i] = b1;
            e.bary[3 * i + 1] = b2;
            e.bary[3 * i + 2] = b0;
        }
    }
    return e;
}

TEST_F(OpenCLTest, RasterizationOfOneTriangleMatchesTheProcessorReference) {
    const CameraTransform camera = test::frontCamera();
    std::vector<float> vertices;
    append(vertices, pointAt(10.2, 8.3, 10));
    append(vertices, pointAt(12.7, 40.1, 14));
    append(vertices, pointAt(55.4, 11.6, 12));
    const std::vector<unsigned> faces = {0, 1, 2, 77};
    Window w;
    w.face_offset = 1000;
    const Raster r = rasterize(faces, vertices, camera, w);
    const Expected e = referenceRaster(vertices, camera, w);

    // The unit normal of (V1 - V0) x (V2 - V0).
    const vector3<double> v0(vertices[0], vertices[1], vertices[2]);
    const vector3<double> v1(vertices[3], vertices[4], vertices[5]);
    const vector3<double> v2(vertices[6], vertices[7], vertices[8]);
    vector3<double> n = (v1 - v0).cross(v2 - v0);
    n = n * (1.0 / n.norm());

    int covered = 0;
    for (int i = 0; i < w.width * w.height; ++i) {
        SCOPED_TRACE(i);
        if (e.covered[i] == -1) continue;
        if (e.covered[i] == 0) {
            EXPECT_EQ(r.depth[i], kNoDepth);
            EXPECT_EQ(r.face_id[i], kNoFace);
            EXPECT_EQ(r.normals[3 * i], 0.0f);
            EXPECT_EQ(r.barycentric[3 * i + 2], 0.0f);
            continue;
        }
        ++covered;
        EXPECT_NEAR(r.depth[i], e.depth[i], 1e-4 * e.depth[i]);
        EXPECT_EQ(r.face_id[i], 1077u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(r.normals[3 * i + k], n[k], 1e-5);
            EXPECT_NEAR(r.barycentric[3 * i + k], e.bary[3 * i + k], 1e-4);
        }
    }
    EXPECT_GT(covered, 400);
}

TEST_F(OpenCLTest, RasterizationKeepsTheNearestFrontFacingTriangle) {
    const CameraTransform camera = test::frontCamera();
    std::vector<float> vertices;
    // Far triangle 0 over most of the image, near triangle 1 over its middle, a back-facing
    // copy of the near one even nearer, and a triangle with one vertex behind the camera.
    append(vertices, pointAt(2.2, 2.3, 20));
    append(vertices, pointAt(2.4, 45.7, 20));
    append(vertices, pointAt(61.6, 2.1, 20));
    append(vertices, pointAt(10.2, 10.3, 8));
    append(vertices, pointAt(10.4, 30.7, 8));
    append(vertices, pointAt(40.6, 10.1, 8));
    append(vertices, pointAt(10.2, 10.3, 5));
    append(vertices, pointAt(40.6, 10.1, 5));
    append(vertices, pointAt(10.4, 30.7, 5));
    append(vertices, {0.0f, 0.0f, -3.0f});
    const std::vector<unsigned> faces = {0, 1, 2, 0, 3, 4, 5, 1, 6, 7, 8, 2, 9, 3, 4, 3};
    const Raster r = rasterize(faces, vertices, camera, Window());

    const int inside_near = 15 * 64 + 15;  // inside both the far and the near triangle
    const int only_far = 5 * 64 + 50;
    const int outside = 40 * 64 + 60;
    EXPECT_EQ(r.face_id[inside_near], 1u);
    EXPECT_NEAR(r.depth[inside_near], 8.0 * 1.05, 0.5);
    EXPECT_EQ(r.face_id[only_far], 0u);
    EXPECT_GT(r.depth[only_far], 19.0f);
    EXPECT_EQ(r.face_id[outside], kNoFace);
    EXPECT_EQ(r.depth[outside], kNoDepth);
    for (unsigned id : r.face_id) EXPECT_TRUE(id == 0u || id == 1u || id == kNoFace);
}

TEST_F(OpenCLTest, RasterizationFollowsTheWindowAndItsProcessingArea) {
    const CameraTransform camera = test::frontCamera();
    std::vector<float> vertices;
    append(vertices, pointAt(10.2, 8.3, 10));
    append(vertices, pointAt(12.7, 40.1, 10));
    append(vertices, pointAt(55.4, 11.6, 10));
    const std::vector<unsigned> faces = {0, 1, 2, 5};
    // Half scale, a 20 x 16 window from scaled pixel (4, 3); vertex 0 (window x 1.1) lies left
    // of the processing area, so its weight is stored as 0; the others keep theirs.
    Window w;
    w.downscale = 2;
    w.width = 20;
    w.height = 16;
    w.x_offset = 4;
    w.y_offset = 3;
    w.area_x = 2;
    w.area_x_end = 30;
    w.area_y_end = 20;
    const Raster r = rasterize(faces, vertices, camera, w);
    const Expected e = referenceRaster(vertices, camera, w);
    int covered = 0;
    for (int i = 0; i < w.width * w.height; ++i) {
        if (e.covered[i] != 1) continue;
        ++covered;
        EXPECT_EQ(r.face_id[i], 5u);
        EXPECT_NEAR(r.barycentric[3 * i], e.bary[3 * i], 1e-4);
        EXPECT_NEAR(r.barycentric[3 * i + 1], e.bary[3 * i + 1], 1e-4);
        EXPECT_EQ(r.barycentric[3 * i + 2], 0.0f);
    }
    EXPECT_GT(covered, 50);
}

TEST_F(OpenCLTest, RasterizationChecksItsBuffersBeforeLaunching) {
    const CameraTransform camera = test::frontCamera();
    gpu::shared_device_buffer_typed<unsigned> faces(4), ids(10);
    gpu::shared_device_buffer_typed<float> vertices(9), depth(10), normals(30), bary(30);
    // A 4 x 4 window needs 16 depths; the buffers hold 10.
    EXPECT_THROW(gpu::rasterizeTriangles(faces,
                                         vertices,
                                         vertices,
                                         depth,
                                         ids,
                                         normals,
                                         bary,
                                         1,
                                         3,
                                         camera,
                                         1,
                                         4,
                                         4,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0,
                                         4,
                                         4,
                                         true),
                 gpu::gpu_exception);
    // Two faces need eight words.
    EXPECT_THROW(gpu::rasterizeTriangles(faces,
                                         vertices,
                                         vertices,
                                         depth,
                                         ids,
                                         normals,
                                         bary,
                                         2,
                                         3,
                                         camera,
                                         1,
                                         2,
                                         2,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0,
                                         2,
                                         2,
                                         true),
                 gpu::gpu_exception);
    EXPECT_THROW(gpu::rasterizeTriangles(faces,
                                         vertices,
                                         vertices,
                                         depth,
                                         ids,
                                         normals,
                                         bary,
                                         1,
                                         3,
                                         camera,
                                         0,
                                         2,
                                         2,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0,
                                         2,
                                         2,
                                         true),
                 gpu::gpu_exception);
    // No faces: nothing to check or launch.
    EXPECT_NO_THROW(gpu::rasterizeTriangles(faces,
                                            vertices,
                                            vertices,
                                            depth,
                                            ids,
                                            normals,
                                            bary,
                                            0,
                                            3,
                                            camera,
                                            1,
                                            400,
                                            400,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            4,
                                            4,
                                            true));
}

TEST_F(OpenCLTest, RasterizationDropsFacesThatNameMissingVertices) {
    std::vector<float> vertices;
    append(vertices, pointAt(10.2, 8.3, 10));
    append(vertices, pointAt(12.7, 40.1, 10));
    append(vertices, pointAt(55.4, 11.6, 10));
    const Raster r = rasterize({0, 1, 3, 0}, vertices, test::frontCamera(), Window());
    EXPECT_EQ(*std::min_element(r.depth.begin(), r.depth.end()), kNoDepth);
}

}  // namespace
}  // namespace quarvel
