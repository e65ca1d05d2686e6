#pragma once

#include "core/exceptions.h"
#include "core/progress.h"
#include "document/asset.h"
#include "document/chunk.h"
#include "document/chunk_object.h"
#include "document/frame.h"
#include "support/recording_progress.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace quarvel::test {

// Records the chunk-object notifications while it lives.
struct ChangeLog {
    ChangeLog() {
        ChunkObject::modifiedSignal().connect(this, &ChangeLog::onModified);
        ChunkObject::enabledSignal().connect(this, &ChangeLog::onEnabled);
        ChunkObject::selectedSignal().connect(this, &ChangeLog::onSelected);
    }
    ~ChangeLog() {
        ChunkObject::modifiedSignal().disconnect(this);
        ChunkObject::enabledSignal().disconnect(this);
        ChunkObject::selectedSignal().disconnect(this);
    }
    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;

    void onModified(ChunkObject* object, int flags) { modified.emplace_back(object, flags); }
    void onEnabled(ChunkObject* object) { enabled.push_back(object); }
    void onSelected(ChunkObject* object) { selected.push_back(object); }

    // The flags announced for object, in order.
    std::vector<int> flagsOf(const ChunkObject* object) const {
        std::vector<int> out;
        for (const auto& entry : modified)
            if (entry.first == object) out.push_back(entry.second);
        return out;
    }
    void clear() {
        modified.clear();
        enabled.clear();
        selected.clear();
    }

    std::vector<std::pair<ChunkObject*, int>> modified;
    std::vector<ChunkObject*> enabled;
    std::vector<ChunkObject*> selected;
};

// A product that copies itself in memory, with a chosen data size.
class TestAsset : public Asset {
public:
    TestAsset(int type, const std::shared_ptr<Frame>& frame, uint64_t size = 0)
        : Asset(type, -1, frame), size_(size) {}

    std::shared_ptr<Asset> clone(const std::shared_ptr<Frame>& target,
                                 int key,
                                 const ProgressCallback& /*progress*/) override {
        auto copy = std::make_shared<TestAsset>(type(), target, size_);
        copy->removed_cameras = removed_cameras;
        target->setAsset(type(), key, copy);
        return copy;
    }
    uint64_t dataSize() const override { return size_; }
    void removeCameras(const KeySet& keys, const ProgressCallback& progress) override {
        removed_cameras.insert(keys.begin(), keys.end());
        progress.progress(0);
        progress.progress(100);
    }
    void remapCameras(const std::map<int, int>& map) override { remapped = map; }

    KeySet removed_cameras;
    std::vector<vector3<double>> points;
    std::map<int, int> remapped;

private:
    uint64_t size_;
};

}  // namespace quarvel::test
