#pragma once

#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "document/mesh/texture.h"
#include "document/meta_data.h"
#include "document/raster/encoded_images.h"
#include "image/data_type.h"
#include "image/typed_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace quarvel::test {

// A page of texels that differ from each other, encoded as PNG (format 0 chooses it) or JPEG.
inline std::string texturePage(int seed, int format) {
    typed_image<unsigned char> image(64, 48, ChannelLayout(ChannelLayout::RGB));
    image.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    for (size_t y = 0; y < image.height; ++y)
        for (size_t x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c)
                image.row(y)[x * 3 + c] = static_cast<unsigned char>(x * 3 + y * 5 + c * 40 + seed);
    std::string bytes;
    EXPECT_TRUE(encodeImage(bytes, any_image::fromTypedImage(image), format));
    return bytes;
}

// A textured grid of n x n quads: vertex colours, per-corner texture coordinates on pages 0
// and 1 (by column parity), a selected face.
inline std::shared_ptr<MeshModel> texturedModel(int n) {
    auto model = std::make_shared<MeshModel>();
    auto mesh = std::make_shared<Mesh>();
    const int side = n + 1;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            mesh->vertices.push_back({x * 0.25f, y * 0.5f, std::sin(x * 0.1f) + y * 0.01f});
    mesh->colors.resize(mesh->vertices.size(), ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    for (uint64_t i = 0; i < mesh->vertices.size(); ++i)
        mesh->colors.setRgb(i, static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7), 200);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const uint32_t a = static_cast<uint32_t>(y * side + x);
            const uint32_t quad[2][3] = {{a, a + 1, a + side + 1}, {a, a + side + 1, a + side}};
            for (const auto& corners : quad) {
                Mesh::FaceTypeP face;
                Mesh::FaceTypeT uv;
                for (int c = 0; c < 3; ++c) {
                    face.v[c] = corners[c];
                    uv.v[c] = static_cast<uint32_t>(mesh->texture.vertices.size());
                    const uint32_t cx = corners[c] % side, cy = corners[c] / side;
                    mesh->texture.vertices.push_back(
                        {static_cast<float>(cx) / side, static_cast<float>(cy) / side});
                }
                uv.page = x % 2;
                mesh->faces.push_back(face);
                mesh->texture.faces.push_back(uv);
            }
        }
    }
    mesh->faces[3].flags = Mesh::kSelected;
    model->setMesh(mesh);
    model->setTexture(0, makeTexture(texturePage(0, 0)));
    model->setTexture(1, makeTexture(texturePage(90, 1)));
    model->setColor({{10, 20, 30, 40}});
    auto meta = std::make_shared<MetaData>();
    meta->setValue("model/resolution", "0.25");
    model->setMeta(meta);
    model->updateInfo();
    return model;
}

// What a user sees of a model, compared corner by corner and texel by texel.
inline void expectSameModel(MeshModel& a, MeshModel& b) {
    EXPECT_EQ(a.faceCount(), b.faceCount());
    EXPECT_EQ(a.vertexCount(), b.vertexCount());
    EXPECT_EQ(a.hasUV(), b.hasUV());
    EXPECT_EQ(a.hasVertexColors(), b.hasVertexColors());
    EXPECT_EQ(a.color(), b.color());
    EXPECT_EQ(a.dataType(), b.dataType());
    const std::shared_ptr<Mesh> p = a.mesh();
    const std::shared_ptr<Mesh> q = b.mesh();
    ASSERT_TRUE(p && q);
    ASSERT_EQ(p->vertices.size(), q->vertices.size());
    ASSERT_EQ(p->faces.size(), q->faces.size());
    ASSERT_EQ(p->texture.faces.size(), q->texture.faces.size());
    EXPECT_EQ(std::memcmp(p->vertices.data(), q->vertices.data(), p->vertices.size() * 12), 0);
    EXPECT_EQ(p->colors.bytes(), q->colors.bytes());
    EXPECT_EQ(p->colors.roles(), q->colors.roles());
    for (size_t f = 0; f < p->faces.size(); ++f) {
        for (int c = 0; c < 3; ++c) {
            ASSERT_EQ(p->faces[f].v[c], q->faces[f].v[c]);
            if (p->texture.faces.empty()) continue;
            const MeshVertexT& s = p->texture.vertices[p->texture.faces[f].v[c]];
            const MeshVertexT& t = q->texture.vertices[q->texture.faces[f].v[c]];
            ASSERT_EQ(s.u, t.u);
            ASSERT_EQ(s.v, t.v);
        }
        if (!p->texture.faces.empty()) {
            ASSERT_EQ(p->texture.faces[f].page, q->texture.faces[f].page);
        }
    }
    EXPECT_EQ(a.textureIds(), b.textureIds());
    for (unsigned long page : a.textureIds()) {
        const std::shared_ptr<Texture> s = a.texture(page);
        const std::shared_ptr<Texture> t = b.texture(page);
        ASSERT_TRUE(s && t);
        EXPECT_EQ(s->data, t->data);
        const any_image x = decodeImage(s->data, nullptr);
        const any_image y = decodeImage(t->data, nullptr);
        ASSERT_EQ(x.width, y.width);
        ASSERT_EQ(x.height, y.height);
        for (size_t row = 0; row < x.height; ++row)
            ASSERT_EQ(std::memcmp(x.data + row * x.stride, y.data + row * y.stride, x.width * 3),
                      0);
    }
}

}  // namespace quarvel::test
