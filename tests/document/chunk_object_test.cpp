#include "document/camera.h"
#include "document/chunk.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/meta_data.h"
#include "document/sigslot.h"
#include "document/workspace.h"
#include "document_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quarvel {
namespace {

using test::ChangeLog;

TEST(ChunkObject, EnabledChangesMarkTheChunkAndAnnounceOnce) {
    auto chunk = Chunk::create();
    auto marker = chunk->addMarker();
    chunk->setModified(false, false);
    ChangeLog log;

    marker->setEnabled(true);  // unchanged
    EXPECT_FALSE(chunk->isModified(false));
    EXPECT_TRUE(log.enabled.empty());

    marker->setEnabled(false);
    EXPECT_FALSE(marker->enabled());
    EXPECT_TRUE(chunk->isModified(false));
    EXPECT_EQ(log.enabled, std::vector<ChunkObject*>{marker.get()});
    EXPECT_TRUE(log.modified.empty());  // flags 0 mark without announcing

    chunk->setModified(false, false);
    marker->blockSignals(true);
    marker->setEnabled(true);
    EXPECT_TRUE(marker->enabled());
    EXPECT_TRUE(chunk->isModified(false));
    EXPECT_EQ(log.enabled.size(), 1u);
}

TEST(ChunkObject, SelectionNeverMarksAndIsSilentWhenBlocked) {
    auto chunk = Chunk::create();
    auto marker = chunk->addMarker();
    chunk->setModified(false, false);
    ChangeLog log;
    marker->setSelected(true);
    EXPECT_EQ(log.selected, std::vector<ChunkObject*>{marker.get()});
    marker->blockSignals(true);
    marker->setSelected(false);
    EXPECT_FALSE(marker->selected());
    EXPECT_EQ(log.selected.size(), 1u);
    EXPECT_FALSE(chunk->isModified(false));
}

TEST(ChunkObject, SameLabelStillMarksAndAnnounces) {
    auto chunk = Chunk::create();
    auto marker = chunk->addMarker();
    chunk->setModified(false, false);
    ChangeLog log;
    marker->setLabel(marker->label());
    EXPECT_TRUE(chunk->isModified(false));
    EXPECT_EQ(log.flagsOf(marker.get()), std::vector<int>{1});
}

TEST(ChunkObject, ModifiedPropagatesToALiveOwnerOnly) {
    auto chunk = Chunk::create();
    auto camera = chunk->addCamera();
    chunk->setModified(false, false);
    ChangeLog log;
    camera->setModified(false, 0);
    EXPECT_TRUE(chunk->isModified(false));
    EXPECT_TRUE(log.modified.empty());

    chunk.reset();  // the camera outlives its chunk
    camera->setModified(true, 0x400);
    EXPECT_EQ(log.flagsOf(camera.get()), std::vector<int>{0x400});
    EXPECT_EQ(camera->chunk(), nullptr);
}

TEST(ChunkObject, MetadataChangeMarksWithFlagTwoAndCopiesShareIt) {
    auto chunk = Chunk::create();
    auto a = chunk->addCamera();
    a->setLabel("IMG_1");
    a->setSelected(true);
    a->setEnabled(false);
    ChangeLog log;
    auto meta = std::make_shared<MetaData>();
    meta->setValue("Exif/Make", "Acme");
    a->setMeta(meta);
    EXPECT_EQ(log.flagsOf(a.get()), std::vector<int>{2});

    log.clear();
    auto b = chunk->addCamera();
    log.clear();
    b->copyFrom(*a);
    EXPECT_TRUE(log.modified.empty());
    EXPECT_EQ(b->label(), "IMG_1");
    EXPECT_TRUE(b->selected());
    EXPECT_FALSE(b->enabled());
    EXPECT_EQ(b->meta(), meta);  // shared, not copied
    EXPECT_NE(b->key(), a->key());
}

struct Receiver {
    explicit Receiver(std::vector<int>* order, int id, bool leave = false)
        : order(order), id(id), leave(leave) {}
    void onModified(ChunkObject*, int) {
        order->push_back(id);
        if (leave) ChunkObject::modifiedSignal().disconnect(this);
    }
    std::vector<int>* order;
    int id;
    bool leave;
};

TEST(SignalList, ReceiversRunInOrderAndMayLeaveDuringTheCall) {
    std::vector<int> order;
    Receiver a(&order, 1, true), b(&order, 2);
    ChunkObject::modifiedSignal().connect(&a, &Receiver::onModified);
    ChunkObject::modifiedSignal().connect(&b, &Receiver::onModified);
    auto chunk = Chunk::create();
    chunk->notifyModified(0x800);
    chunk->notifyModified(0x800);
    ChunkObject::modifiedSignal().disconnect(&b);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 2}));
}

// Loader threads connect and disconnect while other threads emit; the list must stay whole.
TEST(SignalList, ConnectingWhileEmittingFromOtherThreads) {
    struct Counter {
        void on(ChunkObject*, int) { ++calls; }
        std::atomic<int> calls{0};
    };
    sigslot::signal_list2<ChunkObject*, int> signal;
    Counter stable;
    signal.connect(&stable, &Counter::on);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        std::vector<Counter> transient(64);
        while (!stop) {
            for (auto& c : transient) signal.connect(&c, &Counter::on);
            for (auto& c : transient) signal.disconnect(&c);
        }
    });
    for (int i = 0; i < 20000; ++i) signal.emit(nullptr, i);
    stop = true;
    churn.join();
    EXPECT_EQ(stable.calls.load(), 20000);
    EXPECT_EQ(signal.size(), 1u);
}

// A receiver that disconnects and is destroyed at once (a shapes asset going away on a loader
// thread) must never be called afterwards by an emission running on another thread.
std::atomic<bool> called_after_disconnect{false};

struct ShortLivedReceiver {
    void on(ChunkObject*, int) {
        if (dead.load()) called_after_disconnect.store(true);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (dead.load()) called_after_disconnect.store(true);
    }
    std::atomic<bool> dead{false};
};

TEST(SignalList, DisconnectWaitsForRunningCalls) {
    using Receiver = ShortLivedReceiver;
    sigslot::signal_list2<ChunkObject*, int> signal;
    std::atomic<bool> stop{false};
    std::thread emitter([&] {
        while (!stop) signal.emit(nullptr, 0);
    });
    for (int i = 0; i < 300; ++i) {
        auto r = std::make_unique<Receiver>();
        signal.connect(r.get(), &Receiver::on);
        std::this_thread::sleep_for(std::chrono::microseconds(30));
        signal.disconnect(r.get());
        r->dead = true;  // stands for the destructor having run
    }
    stop = true;
    emitter.join();
    EXPECT_FALSE(called_after_disconnect.load());
}

TEST(Chunk, NewChunkDefaults) {
    auto chunk = Chunk::create();
    EXPECT_TRUE(chunk->isLoaded());
    EXPECT_TRUE(chunk->isModified(false));
    EXPECT_EQ(chunk->key(), -1);
    EXPECT_EQ(chunk->workspace(), nullptr);
    EXPECT_EQ(chunk->chunk(), nullptr);
    EXPECT_EQ(chunk->label(), "");
    EXPECT_EQ(chunk->region(), oriented_bbox3<double>());
    EXPECT_EQ(chunk->transform().matrix(), matrix4x4<double>::identityMatrix());
    const Chunk::Accuracy a = chunk->accuracy();
    EXPECT_EQ(a.tie_point, 1.0);
    EXPECT_EQ(a.camera_location[2], 10.0);
    EXPECT_EQ(a.camera_rotation[0], 10.0);
    EXPECT_EQ(a.marker_location[1], 0.005);
    EXPECT_EQ(a.marker_projection, 0.1);
    EXPECT_EQ(a.scalebar, 0.001);
    EXPECT_EQ(chunk->primaryChannel(), -1);
    EXPECT_EQ(chunk->referenceAngles(), 1);
    EXPECT_EQ(chunk->imageBrightness(), 1.0);
    EXPECT_EQ(chunk->cirCalibration(), nullptr);
    EXPECT_EQ(chunk->colorTransform(), nullptr);
}

TEST(Chunk, SettersMarkWithTheirChangeFlags) {
    auto chunk = Chunk::create();
    ChangeLog log;
    struct Case {
        const char* name;
        std::function<void()> change;
        int flag;
        bool marks;
    };
    const Case cases[] = {
        {"clear region", [&] { chunk->clearRegion(); }, 0x8000, true},
        {"transform", [&] { chunk->setTransform(ChunkTransform()); }, 0x10000, true},
        {"reset transform", [&] { chunk->resetTransform(); }, 0x10000, true},
        {"same reference angles", [&] { chunk->setReferenceAngles(1); }, 0x10000, true},
        {"primary channel", [&] { chunk->setPrimaryChannel(3); }, 0x20000, true},
        {"brightness", [&] { chunk->setImageBrightness(2.0); }, 0x40000, true},
        {"current frame", [&] { chunk->setCurrentFrameIndex(4); }, 0x2000, true},
        {"drawing plane",
         [&] {
             chunk->setDrawingPlane({0, 0, 0, 0});
         },
         0x1000000,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chunk->setModified(false, false);
        log.clear();
        c.change();
        EXPECT_EQ(log.flagsOf(chunk.get()), std::vector<int>{c.flag});
        EXPECT_EQ(chunk->isModified(false), c.marks);
    }
    // Unchanged current frame: nothing at all; the path never marks.
    chunk->setModified(false, false);
    log.clear();
    chunk->setCurrentFrameIndex(4);
    chunk->setPath("/p/1/chunk.zip");
    EXPECT_TRUE(log.modified.empty());
    EXPECT_FALSE(chunk->isModified(false));
    EXPECT_EQ(chunk->folder(), "/p/1");
}

TEST(Chunk, ModifiedStateReachesFramesOfLoadedChunksOnly) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    chunk->setModified(false, true);
    EXPECT_FALSE(frame->isModified());
    EXPECT_FALSE(chunk->isModified(true));
    frame->setModified(true);
    EXPECT_TRUE(chunk->isModified(true));
    EXPECT_FALSE(chunk->isModified(false));
    EXPECT_EQ(chunk->dataSize(), 2u);  // 1 + one frame without products
}

// The GUI moves a chunk while processing threads read its transform: a reader must always see
// one whole record, never parts of two.
TEST(Chunk, TransformIsReadWhole) {
    auto chunk = Chunk::create();
    auto record = [](double v) {
        ChunkTransform t;
        t.setTranslation(vector3<double>(v, v, v));
        t.setScale(v);
        return t;
    };
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) chunk->setTransform(record(i % 2 ? 1.0 : 2.0));
    });
    int torn = 0;
    for (int i = 0; i < 20000; ++i) {
        const ChunkTransform t = chunk->transform();
        if (t.has_scale && t.translation()[2] != t.scale()) ++torn;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}

TEST(ChunkTransform, MatrixAndDecomposition) {
    ChunkTransform t;
    EXPECT_EQ(t.matrix(), matrix4x4<double>::identityMatrix());
    t.setScale(2);
    matrix4x4<double> expected = matrix4x4<double>::identityMatrix();
    expected(0, 0) = expected(1, 1) = expected(2, 2) = 2;
    EXPECT_EQ(t.matrix(), expected);

    matrix4x4<double> d = matrix4x4<double>::identityMatrix();
    d(0, 0) = 2;
    d(1, 1) = 3;
    d(2, 2) = 6;
    d(0, 3) = 4;
    d(3, 3) = 2;
    ChunkTransform u;
    u.setLocked(true);
    u.setMatrix(d);
    EXPECT_NEAR(u.scale(), std::sqrt(49.0 / 3.0), 1e-12);
    EXPECT_EQ(u.rotation(), matrix3x3<double>::identityMatrix());
    EXPECT_EQ(u.translation()[0], 2.0);  // only the translation is divided by the corner
    EXPECT_TRUE(u.rotation_locked);
    u.clearRotation();
    EXPECT_FALSE(u.rotation_locked);

    matrix4x4<double> bad = d;
    bad(3, 3) = 0;
    EXPECT_THROW(u.setMatrix(bad), std::runtime_error);
}

TEST(Workspace, AddChunkLabelsAndIndexes) {
    auto doc = std::make_shared<Workspace>();
    auto first = doc->addChunk();
    EXPECT_EQ(first->key(), 0);
    EXPECT_EQ(first->label(), "Chunk 1");
    EXPECT_EQ(first->frameCount(), 1u);
    EXPECT_EQ(first->workspace(), doc);
    auto second = doc->addChunk();
    EXPECT_EQ(second->label(), "Chunk 2");
    first->setLabel("Chunk 10");
    second->setLabel("chunk 50");
    EXPECT_EQ(doc->addChunk()->label(), "Chunk 11");
    EXPECT_EQ(second->workspaceIndex(), 1u);

    auto loose = Chunk::create();
    EXPECT_EQ(loose->workspaceIndex(), 0u);
    EXPECT_TRUE(doc->appendChunk(loose));
    EXPECT_EQ(loose->key(), 3);
    EXPECT_FALSE(doc->appendChunk(first));  // already in a document
    EXPECT_EQ(doc->chunkIndex(42), doc->chunkCount());

    doc->setModifiedFlag(false, true);
    EXPECT_FALSE(doc->isModified(true));
    second->notifyModified(0x800);  // announcing does not mark
    EXPECT_FALSE(doc->isModified(true));
    second->setModified(true, 0x800);
    EXPECT_TRUE(doc->isModified(true));
    EXPECT_FALSE(doc->isModified(false));
}

}  // namespace
}  // namespace quarvel
