#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "document/chunk.h"
#include "document/workspace.h"

#include <iostream>

namespace quarvel {

namespace {

template <typename Keep>
KeySet keysWhere(const std::vector<std::shared_ptr<Chunk>>& chunks, Keep keep) {
    KeySet out;
    for (const auto& c : chunks)
        if (keep(*c)) out.insert(static_cast<uint32_t>(c->key()));
    return out;
}

}  // namespace

std::vector<std::shared_ptr<Chunk>> Workspace::peekChunksByKeys(const KeySet& keys) const {
    std::vector<std::shared_ptr<Chunk>> out;
    MutexLock lock(mutex());
    for (uint32_t key : keys)
        if (auto c = chunks_.find(static_cast<int32_t>(key))) out.push_back(std::move(c));
    return out;
}

std::vector<std::shared_ptr<Chunk>> Workspace::chunksByKeys(const KeySet& keys) const {
    std::vector<std::shared_ptr<Chunk>> out = peekChunksByKeys(keys);
    for (const auto& c : out) Chunk::load(c, ProgressCallback());
    return out;
}

std::shared_ptr<Chunk> Workspace::chunkAt(uint64_t index) const {
    MutexLock lock(mutex());
    return chunks_.at(index);
}

std::vector<uint32_t> Workspace::chunkKeyList() const {
    std::vector<uint32_t> out;
    MutexLock lock(mutex());
    for (const auto& c : chunks_.items) out.push_back(static_cast<uint32_t>(c->key()));
    return out;
}

KeySet Workspace::chunkKeys() const {
    MutexLock lock(mutex());
    return chunks_.keys();
}

KeySet Workspace::selectedChunkKeys() const {
    return keysWhere(peekChunks(), [](const Chunk& c) { return c.selected(); });
}

KeySet Workspace::enabledChunkKeys() const {
    return keysWhere(peekChunks(), [](const Chunk& c) { return c.enabled(); });
}

KeySet Workspace::transformedChunkKeys() const {
    return keysWhere(peekChunks(), [](const Chunk& c) { return c.transform().isComplete(); });
}

uint64_t Workspace::selectedChunkCount() const {
    uint64_t n = 0;
    for (const auto& c : chunks())
        if (c->selected()) ++n;
    return n;
}

std::shared_ptr<Chunk> Workspace::peekActiveChunk() const {
    const int key = activeChunkKey();
    MutexLock lock(mutex());
    std::shared_ptr<Chunk> found = chunks_.find(key);
    return found ? found : chunks_.at(0);
}

std::shared_ptr<Chunk> Workspace::activeChunk() const {
    std::shared_ptr<Chunk> found = peekActiveChunk();
    if (found) Chunk::load(found, ProgressCallback());
    return found;
}

void Workspace::setActiveChunk(const std::shared_ptr<Chunk>& chunk) {
    const int key = chunk ? chunk->key() : -1;
    if (active_chunk_key_.exchange(key, std::memory_order_relaxed) == key) return;
    setModified(true, 2);
}

std::shared_ptr<Chunk> Workspace::duplicateChunk(int key) {
    std::shared_ptr<Chunk> source = chunk(key);
    if (!source) return nullptr;
    std::shared_ptr<Chunk> copy = Chunk::duplicate(source);
    copy->setLabel("Copy of " + source->label());
    appendChunk(copy);
    setActiveChunk(copy);
    return copy;
}

void Workspace::removeChunks(const KeySet& keys) {
    std::vector<std::shared_ptr<Chunk>> removed;
    {
        MutexLock lock(mutex());
        for (uint32_t key : keys)
            if (auto c = chunks_.find(static_cast<int32_t>(key))) removed.push_back(std::move(c));
        chunks_.remove(keys);
        // Lock order: document, then chunk (its path).
        for (const auto& c : removed) {
            const std::string folder = parentPath(c->path());
            if (!folder.empty()) obsolete_folders_.push_back(folder);
            c->resetWorkspace();
        }
    }
    removed.clear();
    if (!activeChunk()) setActiveChunk(chunkAt(0));
    setModified(true, 1);
}

void Workspace::reorderChunks(const std::vector<uint32_t>& keys) {
    std::vector<int32_t> order(keys.begin(), keys.end());
    std::vector<std::shared_ptr<Chunk>> dropped;
    {
        MutexLock lock(mutex());
        const std::vector<std::shared_ptr<Chunk>> before = chunks_.items;
        chunks_.reorder(order);
        // A chunk left out is no longer part of the document.
        for (const auto& c : before)
            if (!chunks_.contains(c->key())) dropped.push_back(c);
        for (const auto& c : dropped) c->resetWorkspace();
    }
    setModified(true, 1);
}

bool Workspace::unload() {
    if (modified_) std::cout << "Warning: unloading modified document" << std::endl;
    std::vector<std::shared_ptr<Chunk>> released;
    {
        MutexLock lock(mutex());
        released.swap(chunks_.items);
        chunks_ = ElementList<std::shared_ptr<Chunk>>();
        next_chunk_key_ = 0;
    }
    // Chunks are released outside the lock: their frames' destructors take locks of their own.
    released.clear();
    active_chunk_key_ = -1;
    setMeta(nullptr);
    loaded_ = false;
    setModifiedFlag(false, false);
    return true;
}

std::shared_ptr<Workspace> Workspace::copy() const {
    return copy(chunkKeys());
}

std::shared_ptr<Workspace> Workspace::copy(const KeySet& keys) const {
    auto document = std::make_shared<Workspace>();
    document->copyMeta(*this);
    document->setNextChunkKey(nextChunkKey());
    for (const auto& source : chunksByKeys(keys))
        document->insertChunk(source->key(), Chunk::duplicate(source));
    return document;
}

}  // namespace quarvel
