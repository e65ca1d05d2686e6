#include "document/chunk.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/raster/orthomosaic.h"
#include "document/shapes/shape.h"
#include "document/shapes/shapes.h"
#include "document_fixture.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

using test::ChangeLog;

// Shapes A and B drawn on internal marker M (shared), A also on internal N, B on ordinary O;
// C in a layer of its own without vertex markers. The active orthomosaic has a patch on A.
struct Drawing {
    Drawing() {
        frame = chunk->addFrame();
        m = internal();
        n = internal();
        o = chunk->addMarker()->key();
        shapes = std::make_shared<Shapes>();
        frame->setShapes(shapes);
        a = shape({static_cast<uint32_t>(m), static_cast<uint32_t>(n)});
        b = shape({static_cast<uint32_t>(m), static_cast<uint32_t>(o)});
        layer = shapes->addGroup();
        c = shape({});
        shapes->shapeByKey(c)->setGroup(layer);
        ortho = std::make_shared<Orthomosaic>();
        frame->setOrthomosaic(ortho);
        ortho->setPatch(a, std::make_shared<Orthomosaic::Patch>());
        ortho->setPatch(c, std::make_shared<Orthomosaic::Patch>());
    }
    int internal() {
        auto marker = chunk->addMarker();
        marker->setType(MarkerBase::kInternal);
        return marker->key();
    }
    uint32_t shape(const std::vector<uint32_t>& ids) {
        auto s = shapes->addShape();
        if (!ids.empty()) s->setVertexIds(ids);
        return s->key();
    }
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Shapes> shapes;
    std::shared_ptr<Orthomosaic> ortho;
    std::shared_ptr<ShapeGroup> layer;
    int m = 0, n = 0, o = 0;
    uint32_t a = 0, b = 0, c = 0;
};

TEST(FrameShapes, InternalMarkersGoOnlyWithTheirLastShape) {
    Drawing d;
    ChangeLog log;
    d.frame->removeShapes({d.a});
    EXPECT_FALSE(d.shapes->shapeByKey(d.a));
    EXPECT_TRUE(d.chunk->marker(d.m)) << "B still uses M";
    EXPECT_FALSE(d.chunk->marker(d.n));
    EXPECT_FALSE(d.frame->marker(d.n)) << "markers leave every frame";
    EXPECT_FALSE(d.ortho->hasPatch(d.a));
    EXPECT_TRUE(d.ortho->hasPatch(d.c));
    EXPECT_EQ(log.flagsOf(d.frame.get()), std::vector<int>{0x20000});

    d.frame->removeShapes({d.b});
    EXPECT_FALSE(d.chunk->marker(d.m));
    EXPECT_TRUE(d.chunk->marker(d.o)) << "an ordinary marker is never removed with a shape";
}

TEST(FrameShapes, EmptyRequestsChangeNothing) {
    Drawing d;
    ChangeLog log;
    d.frame->removeShapes({});
    d.frame->removeShapeGroups({}, true);
    EXPECT_TRUE(log.modified.empty());
    EXPECT_EQ(d.shapes->shapeCount(), 3u);

    auto bare = d.chunk->addFrame();
    log.clear();
    bare->removeShapes({d.a});
    EXPECT_TRUE(log.flagsOf(bare.get()).empty());
}

TEST(FrameShapes, LayersGoWithOrWithoutTheirShapes) {
    {
        Drawing d;
        ChangeLog log;
        d.frame->removeShapeGroups({static_cast<uint32_t>(d.layer->key())}, false);
        EXPECT_TRUE(d.shapes->shapeByKey(d.c)) << "the shape moves to the default layer";
        EXPECT_FALSE(d.shapes->groupByKey(d.layer->key()));
        EXPECT_EQ(log.flagsOf(d.frame.get()), std::vector<int>{0x20000});
    }
    {
        Drawing d;
        ChangeLog log;
        d.frame->removeShapeGroups({static_cast<uint32_t>(d.layer->key())}, true);
        EXPECT_FALSE(d.shapes->shapeByKey(d.c));
        EXPECT_FALSE(d.ortho->hasPatch(d.c));
        EXPECT_EQ(log.flagsOf(d.frame.get()), (std::vector<int>{0x20000, 0x20000}));
    }
}

}  // namespace
}  // namespace quarvel
