#include "document/scalebar.h"

#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"
#include "document_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarvel {
namespace {

using test::ChangeLog;

TEST(ScalebarBase, StartsEmpty) {
    auto chunk = Chunk::create();
    ScalebarBase bar(chunk, 4);
    EXPECT_EQ(bar.type(), ScalebarBase::kType);
    EXPECT_EQ(bar.marker1(), nullptr);
    EXPECT_EQ(bar.camera2(), nullptr);
    const ScalebarBase::Reference r = bar.reference();
    EXPECT_EQ(r.distance, 0);
    EXPECT_FALSE(r.distance_set);
    EXPECT_FALSE(r.accuracy_set);
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(bar.group(), nullptr);
}

TEST(ScalebarBase, BetweenMarkersInEveryFrame) {
    auto chunk = Chunk::create();
    auto first = chunk->addFrame();
    auto a = chunk->addMarker();
    auto b = chunk->addMarker();
    auto bar = chunk->addMarkerScalebar(a, b);
    auto second = chunk->addFrame();
    EXPECT_EQ(bar->marker1(), a);
    EXPECT_EQ(bar->marker2(), b);
    EXPECT_EQ(bar->camera1(), nullptr);
    EXPECT_EQ(bar->label(), a->label() + "_" + b->label());
    for (const auto& frame : {first, second}) {
        auto in_frame = frame->scalebar(bar->key());
        ASSERT_NE(in_frame, nullptr);
        EXPECT_EQ(in_frame->base(), bar);
        EXPECT_EQ(in_frame->marker1(), frame->marker(a->key()));
        EXPECT_EQ(in_frame->marker2(), frame->marker(b->key()));
        EXPECT_EQ(in_frame->camera1(), nullptr);
    }
    // Removing an end removes the scale bar everywhere.
    chunk->removeMarker(a->key());
    EXPECT_EQ(chunk->scalebar(bar->key()), nullptr);
    EXPECT_EQ(second->scalebar(bar->key()), nullptr);
}

TEST(ScalebarBase, BetweenCamerasWithDistance) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto c1 = chunk->addCamera();
    auto c2 = chunk->addCamera();
    auto bar = chunk->addCameraScalebar(c1, c2);
    EXPECT_EQ(bar->camera1(), c1);
    EXPECT_EQ(bar->camera2(), c2);
    EXPECT_EQ(bar->marker1(), nullptr);
    auto in_frame = frame->scalebar(bar->key());
    EXPECT_EQ(in_frame->camera1(), frame->camera(c1->key()));
    EXPECT_EQ(in_frame->camera2(), frame->camera(c2->key()));
    EXPECT_EQ(in_frame->marker1(), nullptr);

    ScalebarBase::Reference r;
    r.distance = 1.2345;
    r.accuracy = 0.001;
    r.distance_set = r.accuracy_set = true;
    chunk->setModified(false, false);
    ChangeLog log;
    bar->setReference(r);
    bar->setReference(r);  // unchanged: still announced
    EXPECT_EQ(log.flagsOf(bar.get()), (std::vector<int>{0x1, 0x1}));
    EXPECT_TRUE(chunk->isModified(false));
    EXPECT_EQ(bar->reference().distance, 1.2345);
    EXPECT_EQ(bar->reference().accuracy, 0.001);
}

TEST(ScalebarBase, GroupIsWeakAndAlwaysAnnounced) {
    auto chunk = Chunk::create();
    auto bar = chunk->addMarkerScalebar(chunk->addMarker(), chunk->addMarker());
    auto group = std::make_shared<ScalebarGroup>(chunk, 0);
    ChangeLog log;
    bar->setGroup(group);
    bar->setGroup(group);
    EXPECT_EQ(log.flagsOf(bar.get()), (std::vector<int>{0x2, 0x2}));
    EXPECT_EQ(bar->group(), group);
    group.reset();
    EXPECT_EQ(bar->group(), nullptr);
}

TEST(ScalebarBase, FilterAndCopy) {
    auto chunk = Chunk::create();
    auto a = chunk->addMarker(), b = chunk->addMarker(), c = chunk->addMarker();
    auto source = chunk->addMarkerScalebar(a, b);
    auto target = chunk->addMarkerScalebar(b, c);
    source->setSelected(true);
    struct Case {
        uint32_t flags;
        bool source, target;
    };
    for (const Case& k : {Case{0, true, true}, Case{2, true, true}, Case{1, true, false}}) {
        SCOPED_TRACE(k.flags);
        EXPECT_EQ(source->matchesFlags(k.flags), k.source);
        EXPECT_EQ(target->matchesFlags(k.flags), k.target);
    }

    ScalebarBase::Reference r;
    r.distance = 2;
    r.distance_set = true;
    r.enabled = false;
    source->setReference(r);
    source->setLabel("ruler");
    source->setGroup(chunk->addScalebarGroup());
    ChangeLog log;
    target->copyFrom(*source);
    EXPECT_TRUE(log.modified.empty());
    EXPECT_EQ(target->label(), "ruler");
    EXPECT_EQ(target->reference().distance, 2);
    EXPECT_FALSE(target->reference().enabled);
    EXPECT_TRUE(target->selected());
    // Ends and group stay the target's own.
    EXPECT_EQ(target->marker1(), b);
    EXPECT_EQ(target->marker2(), c);
    EXPECT_EQ(target->group(), nullptr);
}

}  // namespace
}  // namespace quarvel
