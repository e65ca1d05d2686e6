#include "mesh/generation/vertex_color_calculator.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "dense/dense_cloud_builder_points.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_points.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "document/pointcloud/point_cloud.h"
#include "image/data_type.h"
#include "support/recording_progress.h"
#include "support/synthetic_chunk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace quarvel {
namespace {

// A dense cloud of points 0.01 apart on the plane z = 0 over [0, 1]^2, one root node whose
// quantum (2.56 / 256) equals the spacing. Colour and class come from the position.
struct PlaneCloud {
    using Colour = std::function<std::vector<double>(double x, double y, int cls)>;

    PlaneCloud(const Colour& colour,
               int channels = 3,
               int data_type = kDataTypeUInt8,
               const std::function<uint8_t(int, int)>& cls = nullptr) {
        installDensePointsBuilder();
        DensePointsList list;
        ChannelLayout layout(ChannelLayout::RGB);
        if (channels != 3) {
            layout = ChannelLayout();
            layout.count = channels;
        }
        list.colors.resize(0, layout, data_type);
        list.resize(101 * 101);
        for (int i = 0; i <= 100; ++i)
            for (int j = 0; j <= 100; ++j) {
                const size_t k = size_t(i * 101 + j);
                DensePointsList::VertexType& v = list.vertices[k];
                v.x = float(j * 0.01), v.y = float(i * 0.01), v.z = 0;
                v.cls = cls ? cls(j, i) : 1;
                const std::vector<double> c = colour(v.x, v.y, v.cls & 0x3F);
                for (int ch = 0; ch < channels; ++ch) list.colors.setValue(k, ch, c[size_t(ch)]);
            }
        auto block = std::make_shared<DensePoints>();
        block->index.levels = 1;
        block->index.origin = {-0.78, -0.78, -1.28};
        block->index.size = {2.56, 2.56, 2.56};
        block->build(list, true);
        auto tile = std::make_shared<DenseCloud::Tile>();
        tile->points = block;
        cloud->addTile(tile);
        cloud->setDataType(data_type);
    }

    std::shared_ptr<DenseCloud> cloud = std::make_shared<DenseCloud>();
};

std::vector<double> checkerboard(double x, double y, int) {
    const bool a = int(std::floor(x * 4)) % 2 == int(std::floor(y * 4)) % 2;
    return a ? std::vector<double>{200, 40, 10} : std::vector<double>{10, 90, 220};
}

std::shared_ptr<MeshModel> modelWith(const std::vector<MeshVertexP>& vertices) {
    auto model = std::make_shared<MeshModel>();
    model->mesh()->vertices = vertices;
    return model;
}

TEST(VertexColorCalculator, VerticesTakeTheColourOfTheNearbyDensePoints) {
    PlaneCloud plane(checkerboard);
    std::vector<MeshVertexP> vertices;
    // Centres of the checkerboard squares, 0.125 from any colour edge (the kernel reaches 0.12).
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            vertices.push_back({float(0.125 + 0.25 * j), float(0.125 + 0.25 * i), 0.f});
    auto model = modelWith(vertices);
    VertexColorCalculator calculator;
    test::RecordingProgress progress;
    calculator.fromDenseCloud(*model, plane.cloud, progress);
    const Mesh& mesh = *model->mesh();
    ASSERT_TRUE(mesh.hasVertexColors());
    EXPECT_EQ(mesh.colors.dataType(), kDataTypeUInt8);
    for (size_t k = 0; k < vertices.size(); ++k) {
        const std::vector<double> want = checkerboard(vertices[k].x, vertices[k].y, 1);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(mesh.colors.value(k, c), want[size_t(c)], 1.0);
    }
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 100);
}

TEST(VertexColorCalculator, GradientAndFarVertices) {
    // Float colours that are linear in the position are reproduced by the symmetric kernel.
    PlaneCloud plane(
        [](double x, double y, int) {
            return std::vector<double>{x, y, 0.5};
        },
        3,
        kDataTypeFloat32);
    auto model = modelWith({{0.3f, 0.6f, 0.f}, {0.71f, 0.22f, 0.004f}, {50.f, 50.f, 50.f}});
    VertexColorCalculator().fromDenseCloud(*model, plane.cloud, ProgressCallback());
    const ColorArray& colors = model->mesh()->colors;
    EXPECT_NEAR(colors.value(0, 0), 0.3, 2e-3);
    EXPECT_NEAR(colors.value(0, 1), 0.6, 2e-3);
    EXPECT_NEAR(colors.value(1, 0), 0.71, 2e-3);
    EXPECT_NEAR(colors.value(1, 1), 0.22, 2e-3);
    // Far from every point the mean colour of the whole cloud fills in.
    EXPECT_NEAR(colors.value(2, 0), 0.5, 1e-6);
    EXPECT_NEAR(colors.value(2, 1), 0.5, 1e-6);
    EXPECT_NEAR(colors.value(2, 2), 0.5, 1e-6);
}

TEST(VertexColorCalculator, ClassSelectionAndRemovedPoints) {
    // Interleaved classes: class 2 red, class 1 blue; every third column removed and green.
    const auto cls = [](int j, int i) -> uint8_t {
        uint8_t c = (i + j) % 2 == 0 ? 2 : 1;
        if (j % 3 == 0) c |= DenseTree::Point::kRemoved;
        return c;
    };
    const auto colour = [](double x, double, int c) {
        if (int(std::lround(x * 100)) % 3 == 0) return std::vector<double>{0, 255, 0};
        return c == 2 ? std::vector<double>{255, 0, 0} : std::vector<double>{0, 0, 255};
    };
    PlaneCloud plane(colour, 3, kDataTypeUInt8, cls);
    const struct {
        const char* name;
        std::set<int> classes;
        double red, blue;
    } cases[] = {{"class 2", {2}, 255, 0}, {"class 1", {1, 999}, 0, 255}, {"all", {}, 127, 127}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = modelWith({{0.5f, 0.5f, 0.f}});
        VertexColorCalculator calculator;
        calculator.setClasses(c.classes);
        calculator.fromDenseCloud(*model, plane.cloud, ProgressCallback());
        EXPECT_NEAR(model->mesh()->colors.value(0, 0), c.red, 8);
        EXPECT_EQ(model->mesh()->colors.value(0, 1), 0);  // no removed point counts
        EXPECT_NEAR(model->mesh()->colors.value(0, 2), c.blue, 8);
    }
    {
        SCOPED_TRACE("no selected class exists");
        auto model = modelWith({{0.5f, 0.5f, 0.f}});
        VertexColorCalculator calculator;
        calculator.setClasses({300, -1});
        try {
            calculator.fromDenseCloud(*model, plane.cloud, ProgressCallback());
            FAIL() << "no exception";
        } catch (const permanent_error& e) {
            EXPECT_STREQ(e.what(), "Empty dense cloud");
        }
        EXPECT_FALSE(model->mesh()->hasVertexColors());
    }
}

TEST(VertexColorCalculator, KeepsTheCloudsFormatAndHandlesEdgeCases) {
    {
        SCOPED_TRACE("five 16-bit channels");
        PlaneCloud plane(
            [](double, double, int) {
                return std::vector<double>{1, 2, 3, 4, 5000};
            },
            5,
            kDataTypeUInt16);
        plane.cloud->setBands({Band(), Band(), Band(), Band(), Band()});
        auto model = modelWith({{0.5f, 0.5f, 0.f}});
        VertexColorCalculator().fromDenseCloud(*model, plane.cloud, ProgressCallback());
        const ColorArray& colors = model->mesh()->colors;
        EXPECT_EQ(colors.channelCount(), 5);
        EXPECT_EQ(colors.dataType(), kDataTypeUInt16);
        EXPECT_EQ(model->dataType(), kDataTypeUInt16);
        EXPECT_EQ(model->bands().size(), 5u);
        EXPECT_NEAR(colors.value(0, 4), 5000, 1);
    }
    {
        SCOPED_TRACE("a mesh without vertices");
        PlaneCloud plane(checkerboard);
        auto model = modelWith({});
        test::RecordingProgress progress;
        VertexColorCalculator().fromDenseCloud(*model, plane.cloud, progress);
        EXPECT_EQ(model->mesh()->colors.size(), 0u);
        EXPECT_EQ(model->mesh()->colors.dataType(), kDataTypeUInt8);
        ASSERT_FALSE(progress.values.empty());
        EXPECT_EQ(progress.values.back(), 100);
    }
    {
        SCOPED_TRACE("non-finite vertices still get a colour");
        PlaneCloud plane(checkerboard);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        auto model = modelWith({{nan, 0.5f, 0.f}});
        VertexColorCalculator().fromDenseCloud(*model, plane.cloud, ProgressCallback());
        for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isfinite(model->mesh()->colors.value(0, c)));
    }
    {
        SCOPED_TRACE("missing inputs");
        auto model = modelWith({{0.5f, 0.5f, 0.f}});
        EXPECT_THROW(VertexColorCalculator().fromDenseCloud(*model, nullptr, ProgressCallback()),
                     null_dense_cloud);
        EXPECT_THROW(VertexColorCalculator().fromPointCloud(*model, nullptr, ProgressCallback()),
                     null_point_cloud);
        EXPECT_THROW(VertexColorCalculator().fromPointCloud(
                         *model, std::make_shared<PointCloud>(), ProgressCallback()),
                     null_chunk);
    }
}

TEST(VertexColorCalculator, ResultsDoNotDependOnTheThreadCount) {
    PlaneCloud plane(checkerboard);
    std::vector<MeshVertexP> vertices;
    for (int k = 0; k < 500; ++k)
        vertices.push_back({float(k % 25) * 0.04f, float(k / 25) * 0.05f, 0.01f * (k % 3)});
    std::vector<char> bytes[2];
    const int threads[2] = {1, 4};
    for (int r = 0; r < 2; ++r) {
        ThreadCountScope scope(threads[r]);
        auto model = modelWith(vertices);
        VertexColorCalculator().fromDenseCloud(*model, plane.cloud, ProgressCallback());
        bytes[r] = model->mesh()->colors.bytes();
    }
    EXPECT_EQ(bytes[0], bytes[1]);
}

TEST(VertexColorCalculatorTiePoints, VerticesTakeTheColourOfTheirTiePoints) {
    installDensePointsBuilder();
    test::SyntheticChunkOptions options;
    options.aligned = true;
    test::SyntheticChunk scene = test::makeSyntheticChunk(options);
    const std::shared_ptr<PointCloud> cloud = scene.frame->pointCloud();
    ASSERT_TRUE(cloud);
    // West of x = 20 the tracks are red, east blue; one invalid point, green, sits on the
    // first vertex and must not show.
    auto points = cloud->points();
    auto tracks = cloud->tracks();
    for (size_t i = 0; i < points->data.size(); ++i) {
        const bool west = points->data[i].x < 20;
        tracks->colors.setRgb(points->data[i].track, west ? 220 : 0, 0, west ? 0 : 220);
    }
    std::vector<MeshVertexP> vertices;
    std::vector<bool> west;
    for (size_t i = 1; i < points->data.size(); i += 7) {
        const PointCloud::Point& p = points->data[i];
        if (std::fabs(p.x - 20) < 6) continue;
        vertices.push_back({p.x, p.y, p.z});
        west.push_back(p.x < 20);
    }
    ASSERT_GT(vertices.size(), 20u);
    PointCloud::Point& invalid = points->data[0];
    invalid.x = vertices[0].x, invalid.y = vertices[0].y, invalid.z = vertices[0].z;
    invalid.flags = 0;
    tracks->colors.setRgb(invalid.track, 0, 255, 0);

    auto model = modelWith(vertices);
    VertexColorCalculator().fromPointCloud(*model, cloud, ProgressCallback());
    const ColorArray& colors = model->mesh()->colors;
    ASSERT_EQ(colors.size(), vertices.size());
    for (size_t k = 0; k < vertices.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(colors.value(k, 1), 0);
        if (west[k])
            EXPECT_GT(colors.value(k, 0), colors.value(k, 2) + 50);
        else
            EXPECT_GT(colors.value(k, 2), colors.value(k, 0) + 50);
    }

    {
        SCOPED_TRACE("a mesh without horizontal extent");
        auto flat = modelWith({{1, 2, 3}, {1, 2, 5}});
        try {
            VertexColorCalculator().fromPointCloud(*flat, cloud, ProgressCallback());
            FAIL() << "no exception";
        } catch (const permanent_error& e) {
            EXPECT_STREQ(e.what(), "Zero resolution");
        }
        EXPECT_FALSE(flat->mesh()->hasVertexColors());
    }
    {
        SCOPED_TRACE("no valid point");
        for (PointCloud::Point& p : points->data) p.flags = 0;
        try {
            VertexColorCalculator().fromPointCloud(*model, cloud, ProgressCallback());
            FAIL() << "no exception";
        } catch (const permanent_error& e) {
            EXPECT_STREQ(e.what(), "Empty point cloud");
        }
    }
}

}  // namespace
}  // namespace quarvel
