#include "document/marker.h"

#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/sensor.h"
#include "document_fixture.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quarvel {
namespace {

using test::ChangeLog;

// Records the frame-object notifications while it lives.
struct FrameLog {
    FrameLog() { FrameObject::modifiedSignal().connect(this, &FrameLog::onModified); }
    ~FrameLog() { FrameObject::modifiedSignal().disconnect(this); }
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;
    void onModified(FrameObject* object, int flags) { entries.emplace_back(object, flags); }
    std::vector<std::pair<FrameObject*, int>> entries;
};

struct MarkerScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<MarkerBase> base = chunk->addMarker();
    std::shared_ptr<Marker> marker = frame->marker(base->key());
};

TEST(Marker, MissingProjectionIsAllZero) {
    MarkerScene s;
    const Marker::Projection p = s.marker->projection(42);
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.dx, 0.0f);
    EXPECT_EQ(p.dy, 0.0f);
    EXPECT_FALSE(p.pinned);
    EXPECT_FALSE(p.valid);
    EXPECT_FALSE(s.marker->hasProjection(42));
    EXPECT_FALSE(s.marker->hasProjectionByCamera(nullptr));
}

TEST(Marker, InvalidProjectionStaysInTheMap) {
    MarkerScene s;
    auto camera_base = s.chunk->addCamera();
    auto camera = s.frame->camera(camera_base->key());
    Marker::Projection p;
    p.x = 10.5f;
    p.y = 20.25f;
    p.dx = 1;
    p.pinned = true;
    p.valid = false;
    s.marker->setProjectionByCamera(camera, p);
    EXPECT_TRUE(s.marker->hasProjectionByCamera(camera));
    EXPECT_EQ(s.marker->projectionKeys(), KeySet{static_cast<uint32_t>(camera->key())});
    EXPECT_EQ(s.marker->cameraKeys(), s.marker->projectionKeys());
    const Marker::Projection back = s.marker->projectionByCamera(camera);
    EXPECT_EQ(back.x, 10.5f);
    EXPECT_EQ(back.y, 20.25f);
    EXPECT_TRUE(back.isLine());
    EXPECT_TRUE(back.pinned);
    EXPECT_FALSE(back.valid);
}

TEST(Marker, SetAndRemoveMarkTheFrameAndAnnounce) {
    MarkerScene s;
    s.frame->setModified(false);
    FrameLog log;
    Marker::Projection p;
    p.valid = true;
    s.marker->setProjection(3, p);
    EXPECT_TRUE(s.frame->isModified());
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].first, s.marker.get());
    EXPECT_EQ(log.entries[0].second, 0x1000);

    // Removing what is not there changes nothing and says nothing.
    s.frame->setModified(false);
    s.marker->removeProjection(4);
    EXPECT_FALSE(s.frame->isModified());
    EXPECT_EQ(log.entries.size(), 1u);

    s.marker->removeProjection(3);
    EXPECT_TRUE(s.frame->isModified());
    EXPECT_EQ(log.entries.size(), 2u);
    EXPECT_FALSE(s.marker->hasProjection(3));

    // The bulk removal marks the frame even when nothing matched, and never announces.
    s.frame->setModified(false);
    s.marker->removeProjections(KeySet{7, 8});
    EXPECT_TRUE(s.frame->isModified());
    EXPECT_EQ(log.entries.size(), 2u);
}

TEST(Marker, KeepsItsMapWhenTheFrameIsGone) {
    auto chunk = Chunk::create();
    auto base = chunk->addMarker();
    auto marker = std::make_shared<Marker>(nullptr, base);
    Marker::Projection p;
    p.valid = true;
    p.x = 1;
    marker->setProjection(9, p);
    EXPECT_EQ(marker->projection(9).x, 1.0f);
    marker->removeProjections(KeySet{9});
    EXPECT_FALSE(marker->hasProjection(9));
}

TEST(MarkerBase, FilterFlags) {
    auto chunk = Chunk::create();
    auto ordinary = chunk->addMarker();
    auto internal = chunk->addMarker();
    internal->setType(MarkerBase::kInternal);
    auto fiducial = chunk->addMarker();
    fiducial->setType(MarkerBase::kFiducial);
    fiducial->setSelected(true);
    struct Case {
        const char* name;
        uint32_t flags;
        bool ordinary, internal, fiducial;
    };
    const Case cases[] = {
        {"no filter", 0, true, true, true},
        {"ordinary", 1, true, false, false},
        {"internal", 2, false, true, false},
        {"two kinds keep nothing", 3, false, false, false},
        {"fiducial", 4, false, false, true},
        {"selected", 8, false, false, true},
        {"selected ordinary", 9, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ordinary->matchesFlags(c.flags), c.ordinary);
        EXPECT_EQ(internal->matchesFlags(c.flags), c.internal);
        EXPECT_EQ(fiducial->matchesFlags(c.flags), c.fiducial);
    }
}

TEST(MarkerBase, ChangeFlags) {
    auto chunk = Chunk::create();
    auto marker = chunk->addMarker();
    auto group = chunk->addMarkerGroup();
    auto sensor = chunk->addSensor();
    ChangeLog log;
    marker->setType(MarkerBase::kOrdinary);  // unchanged: silent
    marker->setType(MarkerBase::kFiducial);
    marker->setReference(marker->reference());  // unchanged: still announced
    marker->setSensor(sensor);
    marker->setGroup(group);
    EXPECT_EQ(log.flagsOf(marker.get()), (std::vector<int>{0x100, 0x800, 0x400, 0x200}));
    EXPECT_EQ(marker->sensor(), sensor);
    EXPECT_EQ(marker->group(), group);
    EXPECT_TRUE(chunk->isModified(false));
}

TEST(MarkerBase, GroupIsHeldWeakly) {
    auto chunk = Chunk::create();
    auto marker = chunk->addMarker();
    auto group = std::make_shared<MarkerGroup>(chunk, 5);
    marker->setGroup(group);
    EXPECT_EQ(marker->group(), group);
    group.reset();
    EXPECT_EQ(marker->group(), nullptr);
}

TEST(MarkerBase, CopyTakesTypeAndReferenceNotLinks) {
    auto chunk = Chunk::create();
    auto source = chunk->addMarker();
    source->setLabel("gcp 1");
    source->setType(MarkerBase::kInternal);
    MarkerBase::Reference r;
    r.location = vector3<double>(1, 2, 3);
    r.accuracy = vector3<double>(0.1, 0.1, 0.2);
    r.location_set = r.accuracy_set = true;
    r.enabled = false;
    source->setReference(r);
    source->setSensor(chunk->addSensor());
    source->setGroup(chunk->addMarkerGroup());

    auto target = chunk->addMarker();
    ChangeLog log;
    target->copyFrom(*source);
    EXPECT_TRUE(log.modified.empty());
    EXPECT_EQ(target->label(), "gcp 1");
    EXPECT_EQ(target->markerType(), MarkerBase::kInternal);
    const MarkerBase::Reference back = target->reference();
    EXPECT_EQ(back.location, r.location);
    EXPECT_EQ(back.accuracy, r.accuracy);
    EXPECT_TRUE(back.location_set && back.accuracy_set);
    EXPECT_FALSE(back.enabled);
    EXPECT_EQ(target->sensor(), nullptr);
    EXPECT_EQ(target->group(), nullptr);
}

}  // namespace
}  // namespace quarvel
