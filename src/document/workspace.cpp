#include "document/workspace.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "document/chunk.h"
#include "document/folder_guard.h"
#include "document/meta_data.h"

#include <cstdlib>
#include <iostream>

namespace quarvel {

Workspace::Workspace() : Object(kType) {}

Workspace::~Workspace() {
    deleteUnsavedFolders();
}

std::string Workspace::path() const {
    MutexLock lock(mutex());
    return path_;
}

void Workspace::setPath(const std::string& path) {
    MutexLock lock(mutex());
    path_ = path;
}

std::string Workspace::dataPath() const {
    MutexLock lock(mutex());
    return data_path_;
}

namespace {

std::string lockPathOf(const std::string& dataPath) {
    if (dataPath.empty()) return std::string();
    return parentPath(dataPath) + "/lock";
}

}  // namespace

std::string Workspace::lockPath() const {
    return lockPathOf(dataPath());
}

void Workspace::setDataPath(const std::string& path) {
    std::shared_ptr<void> released;
    {
        MutexLock lock(mutex());
        if (lockPathOf(path) != lockPathOf(data_path_)) {
            released = std::move(lock_use_);
            read_only_ = true;
        }
        data_path_ = path;
    }
    // Releasing takes the type lock itself, so it happens after the guard above is gone.
    released.reset();
}

std::shared_ptr<Chunk> Workspace::createChunk(int key) {
    auto self = std::static_pointer_cast<Workspace>(shared_from_this());
    std::shared_ptr<Chunk> chunk = Chunk::create(self, key);
    {
        MutexLock lock(mutex());
        chunks_.insert(chunk);
        if (static_cast<uint32_t>(key) + 1u > static_cast<uint32_t>(next_chunk_key_))
            next_chunk_key_ = key + 1;
    }
    setModified(true, 1);
    return chunk;
}

std::shared_ptr<Chunk> Workspace::addChunk() {
    int key;
    {
        MutexLock lock(mutex());
        key = next_chunk_key_++;
    }
    std::shared_ptr<Chunk> chunk = createChunk(key);
    if (chunk->frameCount() == 0) chunk->addFrame();
    int64_t largest = 0;
    for (const auto& other : chunks()) {
        if (other == chunk) continue;
        const std::string label = other->label();
        if (label.size() < 6 || label.compare(0, 6, "Chunk ") != 0) continue;
        largest = std::max<int64_t>(largest, std::strtol(label.c_str() + 6, nullptr, 10));
    }
    chunk->setLabel("Chunk " + std::to_string(largest + 1));
    return chunk;
}

bool Workspace::insertChunk(int key, const std::shared_ptr<Chunk>& chunk) {
    if (!chunk) throw null_chunk();
    if (chunk->workspace() || chunk->key() != -1) return false;
    auto self = std::static_pointer_cast<Workspace>(shared_from_this());
    chunk->setWorkspace(self, key);
    try {
        MutexLock lock(mutex());
        chunks_.insert(chunk);
        if (static_cast<uint32_t>(key) + 1u > static_cast<uint32_t>(next_chunk_key_))
            next_chunk_key_ = key + 1;
    } catch (...) {
        chunk->resetWorkspace();
        throw;
    }
    setModified(true, 1);
    activeChunk();
    return true;
}

bool Workspace::appendChunk(const std::shared_ptr<Chunk>& chunk) {
    int key;
    {
        MutexLock lock(mutex());
        key = next_chunk_key_++;
    }
    return insertChunk(key, chunk);
}

std::vector<std::shared_ptr<Chunk>> Workspace::peekChunks() const {
    MutexLock lock(mutex());
    return chunks_.items;
}

std::vector<std::shared_ptr<Chunk>> Workspace::chunks() const {
    static const ProgressCallback silent;
    std::vector<std::shared_ptr<Chunk>> list = peekChunks();
    for (const auto& chunk : list) Chunk::load(chunk, silent);
    return list;
}

std::shared_ptr<Chunk> Workspace::chunk(int key) const {
    static const ProgressCallback silent;
    std::shared_ptr<Chunk> found;
    {
        MutexLock lock(mutex());
        found = chunks_.find(key);
    }
    if (found) Chunk::load(found, silent);
    return found;
}

uint64_t Workspace::chunkIndex(int key) const {
    MutexLock lock(mutex());
    for (uint64_t i = 0; i < chunks_.size(); ++i)
        if (chunks_.items[i]->key() == key) return i;
    return chunks_.size();
}

uint64_t Workspace::chunkCount() const {
    MutexLock lock(mutex());
    return chunks_.size();
}

namespace {

struct ReaderHook {
    Mutex lock;
    Workspace::ProjectReader reader;
    Workspace::ProjectWriter writer;
};

ReaderHook& readerHook() {
    static ReaderHook hook;
    return hook;
}

}  // namespace

void Workspace::setProjectReader(ProjectReader reader) {
    MutexLock lock(readerHook().lock);
    readerHook().reader = std::move(reader);
}

void Workspace::load(const ProgressCallback& progress) {
    if (loaded_) return;
    MutexLock lock(MutexPool::instance().mutexFor(this));
    if (loaded_) return;
    deleteUnsavedFolders();
    ProjectReader reader;
    {
        MutexLock hook_lock(readerHook().lock);
        reader = readerHook().reader;
    }
    try {
        if (!reader) throw project_io_error("Can't read project: no project reader installed");
        reader(*this, dataPath(), progress);
    } catch (...) {
        clearFolderLists();
        throw;
    }
    loaded_ = true;
    clearFolderLists();
}

void Workspace::setProjectWriter(ProjectWriter writer) {
    MutexLock lock(readerHook().lock);
    readerHook().writer = std::move(writer);
}

void Workspace::save(const ProgressCallback& progress) {
    const std::string path = dataPath();
    if (path.empty()) throw std::runtime_error("Empty files path");
    ProjectWriter writer;
    {
        MutexLock hook_lock(readerHook().lock);
        writer = readerHook().writer;
    }
    if (!writer) throw project_io_error("Can't save project: no project writer installed");
    writer(*this, path, progress);
    std::vector<std::string> obsolete;
    {
        MutexLock lock(mutex());
        obsolete.swap(obsolete_folders_);
        unsaved_folders_.clear();
    }
    // A removed chunk's folder may hold (or be) the folder of a chunk the document keeps, when
    // the documents gave two chunks one folder; that data must survive.
    std::vector<std::string> kept_folders;
    for (const auto& c : peekChunks()) {
        const std::string real = realPathOrEmpty(c->folder());
        if (!real.empty()) kept_folders.push_back(real);
    }
    std::vector<std::string> deletable;
    for (const std::string& folder : obsolete) {
        const std::string real = realPathOrEmpty(folder);
        bool used = false;
        for (const std::string& kept : kept_folders)
            used = used || kept == real || liesStrictlyInside(kept, real);
        if (!used) deletable.push_back(folder);
    }
    removeFoldersInside(deletable, parentPath(path));
}

void Workspace::clearFolderLists() {
    MutexLock lock(mutex());
    unsaved_folders_.clear();
    obsolete_folders_.clear();
}

std::vector<std::string> Workspace::unsavedFolders() const {
    MutexLock lock(mutex());
    return unsaved_folders_;
}

std::vector<std::string> Workspace::obsoleteFolders() const {
    MutexLock lock(mutex());
    return obsolete_folders_;
}

void Workspace::addUnsavedFolder(const std::string& folder) {
    if (folder.empty()) return;
    MutexLock lock(mutex());
    unsaved_folders_.push_back(folder);
}

void Workspace::deleteUnsavedFolders() {
    std::vector<std::string> unsaved;
    std::string data_path;
    {
        MutexLock lock(mutex());
        unsaved.swap(unsaved_folders_);
        obsolete_folders_.clear();
        data_path = data_path_;
    }
    // Only inside the project's data folder, whatever the documents named.
    if (!data_path.empty()) removeFoldersInside(unsaved, parentPath(data_path));
}

void Workspace::setNextChunkKey(int key) {
    MutexLock lock(mutex());
    next_chunk_key_ = key;
}

int Workspace::nextChunkKey() const {
    MutexLock lock(mutex());
    return next_chunk_key_;
}

void Workspace::setModified(bool modified, int flags) {
    modified_ = modified;
    if (flags != 0 && !signalsBlocked()) modifiedSignal().emit(this, flags);
}

void Workspace::setModifiedFlag(bool modified, bool recursive) {
    modified_ = modified;
    if (recursive && loaded_)
        for (const auto& chunk : peekChunks())
            if (chunk->isLoaded()) chunk->setModified(modified, true);
}

bool Workspace::isModified(bool recursive) const {
    if (modified_) return true;
    if (!recursive || !loaded_) return false;
    for (const auto& chunk : peekChunks())
        if (chunk->isLoaded() && chunk->isModified(true)) return true;
    return false;
}

void Workspace::markModified() {
    setModified(true, 4);
}

sigslot::signal_list2<Workspace*, int>& Workspace::modifiedSignal() {
    static sigslot::signal_list2<Workspace*, int> signal;
    return signal;
}

}  // namespace quarvel
