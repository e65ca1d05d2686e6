#include "document/shapes/shapes.h"

#include "core/variant.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/meta_data.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quarvel {
namespace {

// Counts what the document's signals announce for one object.
struct Listener {
    const void* watched = nullptr;
    int selected = 0;
    std::vector<int> frame_flags;
    std::vector<int> chunk_flags;

    void onSelected(Shapes* s) {
        if (s == watched) ++selected;
    }
    void onFrameObject(FrameObject* o, int flags) {
        if (o == watched) frame_flags.push_back(flags);
    }
    void onChunkObject(ChunkObject* o, int flags) {
        if (o == watched) chunk_flags.push_back(flags);
    }

    explicit Listener(const void* object) : watched(object) {
        Shapes::selectedSignal().connect(this, &Listener::onSelected);
        FrameObject::modifiedSignal().connect(this, &Listener::onFrameObject);
        ChunkObject::modifiedSignal().connect(this, &Listener::onChunkObject);
    }
    ~Listener() {
        Shapes::selectedSignal().disconnect(this);
        FrameObject::modifiedSignal().disconnect(this);
        ChunkObject::modifiedSignal().disconnect(this);
    }
};

std::vector<uint32_t> keysInOrder(const Shapes& shapes) {
    std::vector<uint32_t> out;
    for (const auto& s : shapes.shapes()) out.push_back(s->key());
    return out;
}

TEST(Shape, NewShapeHasDefaultsAndJoinsNoLayer) {
    auto shapes = std::make_shared<Shapes>();
    auto shape = shapes->addShape();
    EXPECT_EQ(shape->type(), Shape::Polyline);
    EXPECT_EQ(shape->boundary(), Shape::NoBoundary);
    EXPECT_TRUE(shape->vertices().empty());
    EXPECT_FALSE(shape->hasVertexIds());
    EXPECT_FALSE(shape->hasZ());
    EXPECT_TRUE(shape->label().empty());
    EXPECT_EQ(shape->meta(), nullptr);
    EXPECT_FALSE(shape->selected());
    ASSERT_NE(shape->group(), nullptr);
    EXPECT_EQ(shape->group(), shapes->defaultGroup());
    EXPECT_EQ(shape->group()->label(), "No Layer");
    EXPECT_EQ(shape->owner(), shapes);
}

TEST(Shape, AttachedShapeCountsAndResizesItsMarkerIds) {
    auto shapes = std::make_shared<Shapes>();
    auto shape = shapes->addShape();
    shape->setVertices({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    shape->setVertexIds({10, 11});
    EXPECT_EQ(shape->vertexCount(), 2u);
    shape->resizeVertices(4);
    EXPECT_EQ(shape->vertexIds(), (std::vector<uint32_t>{10, 11, 0, 0}));
    EXPECT_EQ(shape->vertices().size(), 3u);
    EXPECT_THROW(shape->vertex(3), std::out_of_range);
}

TEST(Shape, TwoDimensionalVerticesClearHeights) {
    auto shapes = std::make_shared<Shapes>();
    auto shape = shapes->addShape();
    shape->setVertices({{1, 2, 3}}, true);
    shape->setVertices2D({{5, 6}, {7, 8}});
    EXPECT_FALSE(shape->hasZ());
    EXPECT_EQ(shape->vertex(1).z(), 0.0);
    EXPECT_EQ(shape->vertices2D()[1].x(), 7.0);
    shape->setVertices2D({});
    EXPECT_TRUE(shape->vertices().empty());
    EXPECT_FALSE(shape->hasZ());
}

TEST(Shape, ElevationAttributeIsFoundWhateverItsValue) {
    auto shapes = std::make_shared<Shapes>();
    auto shape = shapes->addShape();
    EXPECT_FALSE(shape->hasElevation());
    auto meta = std::make_shared<MetaData>();
    meta->setValue("NAME", "well");
    shape->setMeta(meta);
    EXPECT_FALSE(shape->hasElevation());
    meta->setValue("ELEVATION", "");
    meta->setValue("ELEVATION", "abc");
    EXPECT_TRUE(shape->hasElevation());
}

TEST(Shape, EverySelectionCallAnnouncesTheAsset) {
    auto shapes = std::make_shared<Shapes>();
    auto shape = shapes->addShape();
    Listener listener(shapes.get());
    shape->setSelected(true);
    shape->setSelected(true);
    EXPECT_EQ(listener.selected, 2);
    EXPECT_EQ(shapes->selectedKeys(), (std::set<uint32_t>{0}));
    shapes->blockSignals(true);
    shape->setSelected(false);
    EXPECT_EQ(listener.selected, 2);
}

TEST(Shape, OwnerIsEmptyOnceTheLayerIsGone) {
    auto shapes = std::make_shared<Shapes>();
    auto shape = shapes->addShape();
    shapes.reset();
    EXPECT_EQ(shape->owner(), nullptr);
    shape->setSelected(true);  // no asset left to tell
    EXPECT_TRUE(shape->selected());
}

TEST(ShapeGroup, StyleChangeAnnouncesWithoutMarkingTheChunk) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame(0);
    auto shapes = std::make_shared<Shapes>();
    frame->setShapes(shapes);
    auto layer = shapes->addGroup();
    EXPECT_EQ(layer->chunk(), chunk);
    chunk->setModified(false, false);
    Listener listener(layer.get());
    ShapeGroup::Style style;
    EXPECT_EQ(style.color, (std::array<uint8_t, 4>{{255, 255, 255, 255}}));
    EXPECT_EQ(style.alpha, 1.0);
    style.color = {{10, 20, 30, 255}};
    layer->setStyle(style);
    layer->setLabelsEnabled(false);
    EXPECT_EQ(listener.chunk_flags, (std::vector<int>{256, 512}));
    EXPECT_FALSE(chunk->isModified(false));
    EXPECT_EQ(layer->style(), style);
    EXPECT_FALSE(layer->labelsEnabled());
}

TEST(ShapeGroup, AssignCopiesLabelFlagsAndStyleButNotTheLabelsFlag) {
    auto shapes = std::make_shared<Shapes>();
    auto a = shapes->addGroup();
    auto b = shapes->addGroup();
    a->setLabel("roads");
    a->setEnabled(false);
    a->setLabelsEnabled(false);
    ShapeGroup::Style style;
    style.alpha = 0.25;
    a->setStyle(style);
    b->assign(*a);
    EXPECT_EQ(b->label(), "roads");
    EXPECT_FALSE(b->enabled());
    EXPECT_TRUE(b->labelsEnabled());
    EXPECT_EQ(b->style().alpha, 0.25);
    EXPECT_NE(b->key(), a->key());
}

TEST(Shapes, KeysCountUpFromZeroAndPastExplicitKeys) {
    auto shapes = std::make_shared<Shapes>();
    EXPECT_EQ(shapes->addShape()->key(), 0u);
    EXPECT_EQ(shapes->addShape()->key(), 1u);
    ASSERT_EQ(shapes->groupCount(), 1u);
    EXPECT_EQ(shapes->groupAt(0)->key(), 0);
    EXPECT_TRUE(shapes->groupAt(0)->isNoLayer());
    EXPECT_EQ(shapes->addShapeWithKey(10)->key(), 10u);
    EXPECT_EQ(shapes->nextShapeKey(), 11u);
    EXPECT_EQ(shapes->addShape()->key(), 11u);
}

TEST(Shapes, DuplicateKeyFailsButRaisesTheCounter) {
    auto shapes = std::make_shared<Shapes>();
    shapes->addShapeWithKey(3);
    shapes->setNextShapeKey(0);
    try {
        shapes->addShapeWithKey(3);
        FAIL() << "duplicate key accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Duplicate element keys not allowed");
    }
    EXPECT_EQ(shapes->shapeCount(), 1u);
    EXPECT_EQ(shapes->nextShapeKey(), 4u);
}

TEST(Shapes, AddingAnExistingLayerKeyReturnsThatLayer) {
    auto shapes = std::make_shared<Shapes>();
    auto first = shapes->addGroupWithKey(5);
    EXPECT_EQ(shapes->addGroupWithKey(5), first);
    EXPECT_GE(shapes->nextGroupKey(), 6u);
    EXPECT_EQ(shapes->groupCount(), 1u);
}

TEST(Shapes, LayerReadWithKeyZeroBecomesNoLayerWithItsOwnLabel) {
    auto shapes = std::make_shared<Shapes>();
    shapes->addGroupWithKey(7);
    auto zero = shapes->addGroupWithKey(0);
    zero->setLabel("Unsorted");
    EXPECT_EQ(shapes->noLayerGroup(), zero);
    EXPECT_EQ(zero->label(), "Unsorted");
}

TEST(Shapes, RemovingLayersMovesOrRemovesTheirShapes) {
    auto shapes = std::make_shared<Shapes>();
    auto layer = shapes->addGroup();
    shapes->setDefaultGroup(layer);
    auto in_layer = shapes->addShape();
    EXPECT_EQ(in_layer->group(), layer);
    shapes->removeGroup(static_cast<uint32_t>(layer->key()));
    EXPECT_EQ(in_layer->group(), shapes->noLayerGroup());
    EXPECT_EQ(shapes->defaultGroup(), shapes->noLayerGroup());
    EXPECT_EQ(shapes->groupByKey(static_cast<uint32_t>(layer->key())), nullptr);

    // "No Layer" itself stays, but its shapes go when asked to.
    shapes->removeGroups({0}, true);
    EXPECT_NE(shapes->groupByKey(0), nullptr);
    EXPECT_EQ(shapes->shapeCount(), 0u);
}

TEST(Shapes, RemovalAlwaysMarksAndNotifiesOnce) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame(0);
    auto shapes = std::make_shared<Shapes>("", "");
    frame->setShapes(shapes);
    shapes->setLoaded(true);
    Listener listener(shapes.get());
    shapes->removeShapes({});
    shapes->removeShapes({42});
    EXPECT_TRUE(shapes->isModified());
    EXPECT_EQ(listener.frame_flags, (std::vector<int>{0, 0}));
}

TEST(Shapes, RemovingSeveralShapesKeepsOrderAndLookup) {
    auto shapes = std::make_shared<Shapes>();
    for (int i = 0; i < 5; ++i) shapes->addShape();
    shapes->removeShapes({3, 1});
    EXPECT_EQ(keysInOrder(*shapes), (std::vector<uint32_t>{0, 2, 4}));
    for (uint32_t key : {0u, 2u, 4u}) {
        SCOPED_TRACE(key);
        ASSERT_NE(shapes->shapeByKey(key), nullptr);
        EXPECT_EQ(shapes->shapeByKey(key)->key(), key);
    }
    EXPECT_EQ(shapes->shapeByKey(3), nullptr);
    shapes->removeShape(2);
    EXPECT_EQ(keysInOrder(*shapes), (std::vector<uint32_t>{0, 4}));
    EXPECT_EQ(shapes->shapeAt(1)->key(), 4u);
}

TEST(Shapes, QueriesCountByLayerAndKind) {
    auto shapes = std::make_shared<Shapes>();
    auto roads = shapes->addGroup();
    roads->setLabel("roads");
    auto a = shapes->addShape();
    a->setType(Shape::Point);
    a->setVertices({{-1, 5, 0}});
    auto b = shapes->addShape();
    b->setType(Shape::Polygon);
    b->setGroup(roads);
    b->setVertices({{2, -3, 0}, {4, 4, 9}});
    b->setVertexIds({1, 2});
    auto c = shapes->addShape();
    c->setGroup(roads);

    const auto infos = shapes->groupInfos();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos.at(0).points, 1u);
    EXPECT_EQ(infos.at(1).polygons, 1u);
    EXPECT_EQ(infos.at(1).polylines, 1u);
    const ShapeGroupInfo total = shapes->totalInfo();
    EXPECT_EQ(total.points + total.polylines + total.polygons, 3u);
    EXPECT_EQ(shapes->shapeKeysInGroups({1}), (std::set<uint32_t>{1, 2}));
    EXPECT_TRUE(shapes->shapeKeysInGroups({}).empty());
    EXPECT_EQ(shapes->attachedShapeKeys(), (std::set<uint32_t>{1}));
    EXPECT_EQ(shapes->findGroupByLabel("roads"), roads);
    EXPECT_EQ(shapes->findGroupByLabel("Roads"), nullptr);
    EXPECT_EQ(shapes->findShapes({2, 0, 99}).size(), 2u);
    EXPECT_EQ(shapes->findShapes({2, 0})[0]->key(), 0u);

    const bbox2<double> box = shapes->bounds2D();
    EXPECT_EQ(box.min.x(), -1.0);
    EXPECT_EQ(box.min.y(), -3.0);
    EXPECT_EQ(box.max.x(), 4.0);
    EXPECT_EQ(box.max.y(), 5.0);
    EXPECT_TRUE(std::make_shared<Shapes>()->bounds2D().isEmpty());
}

TEST(Shapes, LayerEditsOfAStoredAssetMarkItModified) {
    auto shapes = std::make_shared<Shapes>("/nowhere/shapes.zip", "");
    shapes->setLoaded(true);
    auto layer = shapes->addGroupWithKey(2);
    EXPECT_FALSE(shapes->isModified());
    EXPECT_EQ(shapes->unsavedDataSize(), 0u);
    layer->setStyle(ShapeGroup::Style());
    EXPECT_TRUE(shapes->isModified());
    EXPECT_EQ(shapes->unsavedDataSize(), 1u);
    EXPECT_EQ(shapes->dataSize(), 1u);

    // Another asset's layer with the same key does not touch this asset.
    shapes->setModified(false, 0);
    auto other = std::make_shared<Shapes>();
    other->addGroupWithKey(2)->setLabel("elsewhere");
    EXPECT_FALSE(shapes->isModified());
}

TEST(Shape, BoundaryRoleTravelsAsATaskParameterValue) {
    const Variant value = Variant::fromCustom(Shape::InnerBoundary);
    const Variant copy = value;
    EXPECT_EQ(copy.customValue<Shape::BoundaryType>(), Shape::InnerBoundary);
    EXPECT_EQ(Variant().customValue<Shape::BoundaryType>(), Shape::NoBoundary);
}

TEST(Shapes, RegisteredMakerGivesEmptyAssetsForFrames) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame(0);
    registerShapesMaker();
    auto made = std::dynamic_pointer_cast<Shapes>(Asset::make(AssetType::Shapes, frame));
    Asset::registerMaker(AssetType::Shapes, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->frame(), frame);
    EXPECT_TRUE(made->isLoaded());
    EXPECT_EQ(made->shapeCount(), 0u);
}

TEST(Shapes, CreatingALayerNeedsSharedOwnership) {
    Shapes shapes;
    EXPECT_THROW(shapes.addShape(), std::bad_weak_ptr);
}

}  // namespace
}  // namespace quarvel
