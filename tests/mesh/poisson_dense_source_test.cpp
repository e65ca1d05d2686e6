#include "dense/dense_cloud_builder_points.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_points.h"
#include "document/dense/dense_reader.h"
#include "image/data_type.h"
#include "mesh/generation/poisson_point_stream.h"
#include "mesh_test_shapes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarvel {
namespace {

// A dense cloud of the vertices of a unit sphere with their outward normals, every third
// point of class 2 and every seventh removed, all at the deepest of 5 levels over [-1.5, 1.5]^3.
struct SphereCloud {
    std::shared_ptr<DenseCloud> cloud = std::make_shared<DenseCloud>();
    std::shared_ptr<DenseReader> reader = std::make_shared<DenseReader>(true);
    size_t total = 0, removed = 0, class2 = 0;

    SphereCloud() {
        installDensePointsBuilder();
        const std::shared_ptr<Mesh> sphere = test::icosphere(4);
        DensePointsList list;
        list.colors.resize(0, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
        for (size_t i = 0; i < sphere->vertices.size(); ++i) {
            const MeshVertexP& p = sphere->vertices[i];
            DensePointsList::VertexType v;
            v.x = p.x, v.y = p.y, v.z = p.z;
            v.nx = p.x, v.ny = p.y, v.nz = p.z;
            v.cls = i % 3 == 0 ? 2 : 1;
            if (i % 7 == 0) v.cls |= DenseTree::Point::kRemoved;
            const unsigned char rgb[3] = {10, 20, 30};
            list.pushBack(v, rgb);
            ++total;
            if (i % 7 == 0)
                ++removed;
            else if (i % 3 == 0)
                ++class2;
        }
        auto block = std::make_shared<DensePoints>();
        block->index.levels = 5;
        block->index.origin = {-1.5, -1.5, -1.5};
        block->index.size = {3.0, 3.0, 3.0};
        block->build(list, false);
        auto tile = std::make_shared<DenseCloud::Tile>();
        tile->points = block;
        cloud->addTile(tile);
        reader->setDenseCloud(cloud);
    }
};

// Maps [-1.5, 1.5]^3 onto the unit cube; box limits in unit-cube coordinates.
void cubeTransform(PoissonPointStream& stream, float max_x) {
    const float box[6] = {0, 0, 0, max_x, 1, 1};
    const float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    oriented_bbox3<double> region;
    region.size = vector3<double>(3, 3, 3);
    stream.setUnitCubeTransform(region, vector3<float>(-1.5f, -1.5f, -1.5f), box, 1.0f / 3, axes);
}

TEST(PoissonPointStreamDense, StreamsTheLevelWithNormalsAndClassFilter) {
    SphereCloud sphere;
    const struct {
        const char* name;
        std::vector<uint8_t> mask;
        float max_x;
        bool west_only;
    } cases[] = {{"all classes", {}, 1.0f, false},
                 {"class 2 only", std::vector<uint8_t>{0, 0, 1}, 1.0f, false},
                 {"west half", {}, 0.5f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PoissonPointStream stream(sphere.reader.get(), sphere.cloud.get(), 4);
        stream.setClassMask(c.mask);
        cubeTransform(stream, c.max_x);
        stream.reset();
        vector3<float> p, n;
        vector3<unsigned char> colour;
        size_t count = 0;
        while (stream.nextPoint(p, n, colour)) {
            ++count;
            // Back in chunk coordinates the point lies on the sphere (quantisation of a node
            // of 3/16 in 256 steps) and its normal points outwards.
            const vector3<float> q(p[0] * 3 - 1.5f, p[1] * 3 - 1.5f, p[2] * 3 - 1.5f);
            EXPECT_NEAR(q.norm(), 1.0f, 2e-3f);
            EXPECT_GT(n.dot(q), 0.98f * n.norm() * q.norm());
            EXPECT_EQ(colour, vector3<unsigned char>(10, 20, 30));
            if (c.west_only) {
                EXPECT_LE(q[0], 1e-5f);
            }
        }
        if (c.mask.empty() && !c.west_only) {
            EXPECT_EQ(count, sphere.total - sphere.removed);
        }
        if (!c.mask.empty()) {
            EXPECT_EQ(count, sphere.class2);
        }
        if (c.west_only) {
            EXPECT_GT(count, (sphere.total - sphere.removed) / 3);
            EXPECT_LT(count, (sphere.total - sphere.removed) * 2 / 3);
        }
    }
}

TEST(PoissonPointStreamDense, CoarserLevelThanThePointsYieldsNothing) {
    SphereCloud sphere;
    PoissonPointStream stream(sphere.reader.get(), sphere.cloud.get(), 2);
    cubeTransform(stream, 1.0f);
    stream.reset();
    vector3<float> p, n;
    vector3<unsigned char> colour;
    EXPECT_FALSE(stream.nextPoint(p, n, colour));
}

}  // namespace
}  // namespace quarvel
