#include "core/exceptions.h"
#include "document/mesh/mesh_model.h"
#include "document/meta_data.h"
#include "image/data_type.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quarvel {
namespace {

// One triangle per page listed, each with its own three vertices and texture coordinates,
// RGB colours of the given type, and a texture page (PNG-looking bytes) per distinct page.
std::shared_ptr<MeshModel> pagedModel(const std::vector<int>& pages, int colour_type, float x0) {
    auto model = std::make_shared<MeshModel>();
    auto mesh = std::make_shared<Mesh>();
    for (size_t f = 0; f < pages.size(); ++f) {
        Mesh::FaceTypeP face;
        Mesh::FaceTypeT uv;
        for (uint32_t c = 0; c < 3; ++c) {
            face.v[c] = static_cast<uint32_t>(mesh->vertices.size());
            uv.v[c] = face.v[c];
            mesh->vertices.push_back({x0 + static_cast<float>(f) + 0.1f * c, 0.5f * c, 1.0f});
            mesh->texture.vertices.push_back({0.1f * c, 0.2f * f});
        }
        uv.page = pages[f];
        mesh->faces.push_back(face);
        mesh->texture.faces.push_back(uv);
    }
    if (colour_type != 0) {
        mesh->colors.resize(mesh->vertices.size(), ChannelLayout(ChannelLayout::RGB), colour_type);
        for (uint64_t i = 0; i < mesh->vertices.size(); ++i)
            for (int c = 0; c < 3; ++c) mesh->colors.setValue(i, c, static_cast<double>(i + c));
    }
    model->setMesh(mesh);
    for (int page : pages)
        if (!model->hasTexture(static_cast<uint64_t>(page)))
            model->setTexture(
                static_cast<uint64_t>(page),
                makeTexture("\x89PNG page " + std::to_string(page) + " of x" + std::to_string(x0)));
    model->updateInfo();
    return model;
}

std::vector<int> pagesOf(const Mesh& mesh) {
    std::vector<int> pages;
    for (const Mesh::FaceTypeT& f : mesh.texture.faces) pages.push_back(f.page);
    return pages;
}

TEST(MeshModelCopy, CopyIsDeepAndKeepsCountsFlagsAndPages) {
    auto source = pagedModel({0, 1, 1}, kDataTypeUInt8, 0);
    source->mesh()->faces[1].flags = Mesh::kSelected;
    source->refreshAfterEdit();
    source->setColor({{1, 2, 3, 4}});
    auto meta = std::make_shared<MetaData>();
    meta->setValue("a/b", "c");
    source->setMeta(meta);

    auto copy = source->copy();
    EXPECT_TRUE(copy->isLoaded());
    EXPECT_TRUE(copy->isModified());
    EXPECT_TRUE(copy->path().empty());
    EXPECT_EQ(copy->faceCount(), 3u);
    EXPECT_EQ(copy->selectedFaceCount(), 1u);
    EXPECT_TRUE(copy->hasUV());
    EXPECT_TRUE(copy->hasVertexColors());
    EXPECT_EQ(copy->color(), source->color());
    EXPECT_EQ(copy->meta(), source->meta());
    EXPECT_EQ(copy->mesh()->faces[1].flags, Mesh::kSelected);
    EXPECT_EQ(copy->textureIds(), (std::set<unsigned long>{0, 1}));
    EXPECT_EQ(copy->texture(1)->data, source->texture(1)->data);
    EXPECT_NE(copy->texture(1), source->texture(1));
    // Changing the copy leaves the source alone.
    copy->mesh()->vertices[0].x = 99;
    EXPECT_NE(source->mesh()->vertices[0].x, 99);
}

TEST(MeshModelCopy, AppendMovesPagesPastTheHighestAndMapsVertices) {
    auto target = pagedModel({0, 2, 1}, kDataTypeUInt8, 0);
    auto other = pagedModel({1, 0}, kDataTypeUInt8, 10);
    matrix4x4<float> shift = matrix4x4<float>::identityMatrix();
    shift(0, 3) = 100;
    target->append(other, shift);
    const std::shared_ptr<Mesh> merged = target->mesh();
    ASSERT_EQ(merged->faces.size(), 5u);
    ASSERT_EQ(merged->vertices.size(), 15u);
    EXPECT_EQ(pagesOf(*merged), (std::vector<int>{0, 2, 1, 4, 3}));
    EXPECT_EQ(target->textureIds(), (std::set<unsigned long>{0, 1, 2, 3, 4}));
    EXPECT_EQ(target->texture(3)->data, other->texture(0)->data);
    EXPECT_EQ(target->texture(4)->data, other->texture(1)->data);
    // Faces and texture faces of the other model follow its vertices.
    EXPECT_EQ(merged->faces[3].v[0], 9u);
    EXPECT_EQ(merged->texture.faces[4].v[2], 14u);
    EXPECT_FLOAT_EQ(merged->vertices[9].x, 110.0f);
    EXPECT_FLOAT_EQ(merged->vertices[14].x, 111.2f);
    EXPECT_EQ(merged->colors.size(), 15u);
    // Counts are the caller's to refresh.
    EXPECT_EQ(target->faceCount(), 3u);
    target->updateInfo();
    EXPECT_EQ(target->faceCount(), 5u);
    EXPECT_EQ(other->faceCount(), 2u);
}

TEST(MeshModelCopy, AppendCases) {
    struct Case {
        const char* what;
        std::vector<int> target_pages;  // empty: a model without vertices
        int target_colours;
        bool target_textured;
        int other_colours;
        bool other_textured;
        bool expect_uv;
        uint64_t expect_colour_elements;
        int expect_colour_type;
    };
    const std::vector<Case> cases = {
        {"same colours", {0}, kDataTypeUInt8, true, kDataTypeUInt8, true, true, 6, kDataTypeUInt8},
        {"other colour type",
         {0},
         kDataTypeUInt8,
         true,
         kDataTypeUInt16,
         true,
         true,
         0,
         kDataTypeUInt8},
        {"other without colours", {0}, kDataTypeUInt8, true, 0, true, true, 3, kDataTypeUInt8},
        {"untextured other",
         {0},
         kDataTypeUInt8,
         true,
         kDataTypeUInt8,
         false,
         false,
         6,
         kDataTypeUInt8},
        {"empty target",
         {},
         kDataTypeUInt8,
         false,
         kDataTypeUInt16,
         true,
         true,
         3,
         kDataTypeUInt16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto target = c.target_pages.empty() ? std::make_shared<MeshModel>()
                                             : pagedModel(c.target_pages, c.target_colours, 0);
        auto other = pagedModel({0}, c.other_colours, 5);
        if (!c.other_textured) {
            other->mesh()->texture.faces.clear();
            other->mesh()->texture.vertices.clear();
        }
        target->append(other, matrix4x4<float>::identityMatrix());
        const std::shared_ptr<Mesh> merged = target->mesh();
        EXPECT_EQ(!merged->texture.faces.empty(), c.expect_uv);
        EXPECT_EQ(merged->colors.size(), c.expect_colour_elements);
        EXPECT_EQ(merged->colors.dataType(), c.expect_colour_type);
        // Pages stay in the map even when the texture layer goes.
        EXPECT_TRUE(target->hasTextures());
    }
}

TEST(MeshModelCopy, IdentityTransformsLeaveVerticesBitForBit) {
    auto target = pagedModel({0}, 0, 0);
    auto other = pagedModel({0}, 0, 0.3f);
    matrix4x4<float> signed_zero = matrix4x4<float>::identityMatrix();
    signed_zero(0, 1) = -0.0f;
    signed_zero(2, 3) = -0.0f;
    target->append(other, signed_zero);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(target->mesh()->vertices[3 + i].x, other->mesh()->vertices[i].x);
        EXPECT_EQ(target->mesh()->vertices[3 + i].y, other->mesh()->vertices[i].y);
    }
    EXPECT_THROW(target->append(nullptr, signed_zero), null_mesh);
    auto without = std::make_shared<MeshModel>();
    without->setMesh(nullptr);
    EXPECT_THROW(target->append(without, signed_zero), null_mesh);
}

TEST(MeshModelCopy, ExtractsByPageAndFaces) {
    auto source = pagedModel({0, 2, 2, 1}, kDataTypeUInt8, 0);
    source->setColor({{9, 8, 7, 6}});
    auto page = source->extractTexturePage(2);
    ASSERT_NE(page->mesh(), nullptr);
    EXPECT_EQ(page->mesh()->faces.size(), 2u);
    EXPECT_EQ(pagesOf(*page->mesh()), (std::vector<int>{0, 0}));
    EXPECT_EQ(page->textureIds(), (std::set<unsigned long>{0}));
    EXPECT_EQ(page->texture(0)->data, source->texture(2)->data);
    EXPECT_EQ(source->extractTexturePage(7)->textureCount(), 0u);

    auto faces = source->extractFaces({3, -1, 0});
    EXPECT_EQ(faces->mesh()->faces.size(), 2u);
    EXPECT_TRUE(faces->mesh()->texture.faces.empty());
    EXPECT_EQ(faces->color(), source->color());
    EXPECT_FALSE(faces->hasTextures());
}

}  // namespace
}  // namespace quarvel
