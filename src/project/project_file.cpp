#include "project/project_file.h"

#include "core/document_values.h"
#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "core/utf8_codec.h"
#include "core/xml_document.h"
#include "document/chunk.h"
#include "document/element_list.h"
#include "document/meta_data.h"
#include "document/workspace.h"
#include "project/xml/version_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace quarvel {

namespace {

constexpr off_t kMaxProjectFileSize = 1 << 20;

std::string forwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The archive path relative to the project file's folder, accepted only as "folder/file" with
// two plain names; anything else could put the data folder anywhere on the machine.
bool isBesideProjectFile(const std::string& relative) {
    if (relative.empty() || relative[0] == '/') return false;
    const size_t slash = relative.find('/');
    if (slash == std::string::npos || relative.find('/', slash + 1) != std::string::npos)
        return false;
    const std::string folder = relative.substr(0, slash);
    const std::string file = relative.substr(slash + 1);
    auto plain = [](const std::string& name) {
        return !name.empty() && name != "." && name != "..";
    };
    return plain(folder) && plain(file);
}

// The chunks of the source with these keys, in key order; keys it does not hold are passed over.
std::vector<std::shared_ptr<Chunk>> chunksWithKeys(const Workspace& source, const KeySet& keys) {
    std::vector<std::shared_ptr<Chunk>> chunks;
    for (uint32_t key : keys)
        if (auto chunk = source.chunk(static_cast<int>(key))) chunks.push_back(chunk);
    return chunks;
}

// Runs step on each chunk with a slice of progress in proportion to the chunk's data size, and
// stops at the first step that returns false. Every chunk weighs at least 1, so the total is
// never 0 when there is a chunk to divide it among.
template <class Step>
bool forEachChunkBySize(const std::vector<std::shared_ptr<Chunk>>& chunks,
                        const ProgressCallback& progress,
                        Step step) {
    std::vector<double> weights;
    weights.reserve(chunks.size());
    double total = 0;
    for (const auto& chunk : chunks) {
        weights.push_back(static_cast<double>(chunk->dataSize()));
        total += weights.back();
    }
    double done = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const double from = 100.0 * done / total;
        done += weights[i];
        const double to = 100.0 * done / total;
        ProgressAdaptor part(progress, from, to);
        if (!step(chunks[i], part)) return false;
        progress.progress(to);
    }
    return true;
}

}  // namespace

std::string projectDataFolder(const std::string& projectPath) {
    const std::string folder = parentPath(projectPath);
    return (folder.empty() ? std::string() : folder + "/") + fileBaseName(projectPath) + ".files";
}

void writeProjectFile(const std::string& projectPath) {
    XML::Document document("document");
    document.root->setProperty("version", kProjectFileVersion);
    document.root->setProperty("path", kProjectFileDataPath);
    document.save(projectPath);
}

bool readProjectFile(const std::string& projectPath, ProjectFileInfo& info) {
    const std::string canonical = forwardSlashes(canonicalPath(projectPath));
    // A project file is a few hundred bytes; anything that is no regular file or is far larger
    // (a device, a pipe, a huge file given by mistake) is refused before it is read whole.
    struct stat st;
    if (::stat(toLocalEncoding(canonical).c_str(), &st) == 0 &&
        (!S_ISREG(st.st_mode) || st.st_size > kMaxProjectFileSize))
        throw project_io_error("Error reading project");
    XML::Document document;
    document.load(canonical);
    if (!document.root || document.root->name != "document") return false;
    const std::string version = document.root->property("version", "");
    std::string path = document.root->property("path", "");
    if (version.empty() || path.empty()) return false;
    checkProjectVersion(version);

    const std::string placeholder = "{projectname}";
    const size_t at = path.find(placeholder);
    if (at != std::string::npos) path.replace(at, placeholder.size(), fileBaseName(canonical));
    path = forwardSlashes(path);
    if (!isBesideProjectFile(path)) throw project_io_error("Error reading project");

    const std::string folder = parentPath(canonical);
    info.projectPath = canonical;
    info.dataPath = (folder.empty() ? std::string() : folder + "/") + path;
    return true;
}

bool openProject(Workspace& document, const std::string& projectPath) {
    ProjectFileInfo info;
    if (!readProjectFile(projectPath, info)) return false;
    document.clear();
    document.setPath(info.projectPath);
    document.setDataPath(info.dataPath);
    document.setLoaded(false);
    document.setModified(false, 0);
    static const ProgressCallback silent;
    document.load(silent);
    return true;
}

std::shared_ptr<Workspace> saveProjectCopy(const Workspace& source,
                                           const std::string& givenPath,
                                           const KeySet& chunkKeys,
                                           const ProgressCallback& progress) {
    // Documents name their archives relative to each other; a relative project path would make
    // those paths relative to the working folder and climb out of the project.
    const std::string projectPath = lexicalAbsolutePath(forwardSlashes(givenPath));
    const std::string dataFolder = projectDataFolder(projectPath);
    createDirectory(dataFolder);
    const std::string archive = dataFolder + "/project.zip";

    auto copy = std::make_shared<Workspace>();
    copy->copyMeta(source);
    copy->setNextChunkKey(source.nextChunkKey());

    const bool copied = forEachChunkBySize(
        chunksWithKeys(source, chunkKeys),
        progress,
        [&](const std::shared_ptr<Chunk>& chunk, const ProgressCallback& part) {
            const std::string folder = dataFolder + "/" + std::to_string(chunk->key());
            createDirectory(folder);
            std::shared_ptr<Chunk> chunkCopy =
                Chunk::copyToPath(chunk, folder + "/chunk.zip", part);
            if (!chunkCopy) return false;
            copy->insertChunk(chunk->key(), chunkCopy);
            return true;
        });
    if (!copied) return nullptr;

    // The copy keeps the source's active chunk when that chunk is among those saved.
    for (const auto& chunk : copy->peekChunks())
        if (chunk->key() == source.activeChunkKey()) copy->setActiveChunk(chunk);
    copy->setDataPath(archive);
    copy->save(progress);
    writeProjectFile(projectPath);
    copy->setPath(projectPath);
    return copy;
}

std::shared_ptr<Workspace> saveProjectCopy(const Workspace& source,
                                           const std::string& projectPath,
                                           const ProgressCallback& progress) {
    KeySet keys;
    for (const auto& chunk : source.peekChunks()) keys.insert(static_cast<uint32_t>(chunk->key()));
    return saveProjectCopy(source, projectPath, keys, progress);
}

void appendProject(Workspace& target,
                   const std::shared_ptr<Workspace>& source,
                   const KeySet& chunkKeys,
                   const ProgressCallback& progress) {
    if (!source) throw null_document();
    const std::vector<std::shared_ptr<Chunk>> chunks =
        chunkKeys.empty() ? source->chunks() : chunksWithKeys(*source, chunkKeys);
    const std::string dataPath = target.dataPath();
    const std::string dataFolder = dataPath.empty() ? std::string() : parentPath(dataPath);
    forEachChunkBySize(
        chunks, progress, [&](const std::shared_ptr<Chunk>& chunk, const ProgressCallback& part) {
            // The folder is named by the key the copy receives, which is chosen here once so
            // that folder and key cannot drift apart.
            const int key = target.nextChunkKey();
            std::string archive;
            if (!dataFolder.empty()) {
                const std::string folder = dataFolder + "/" + std::to_string(key);
                createDirectory(folder);
                archive = folder + "/chunk.zip";
            }
            std::shared_ptr<Chunk> copy = Chunk::copyToPath(chunk, archive, part);
            if (!copy) throw null_chunk();
            if (!target.insertChunk(key, copy)) throw null_chunk();
            return true;
        });
}

void Workspace::clear() {
    // Folders of products stored since the last save belong to no saved document.
    deleteUnsavedFolders();
    unlock();
    std::vector<std::shared_ptr<Chunk>> dropped;
    {
        MutexLock guard(mutex());
        dropped = std::move(chunks_.items);
        chunks_ = ElementList<std::shared_ptr<Chunk>>();
        next_chunk_key_ = 0;
        path_.clear();
        data_path_.clear();
    }
    // Chunks are released outside the lock: their destructors may take locks of their own.
    dropped.clear();
    setMeta(std::make_shared<MetaData>());
    loaded_ = true;
    setModified(false, 0);
    if (!signalsBlocked()) modifiedSignal().emit(this, 1);
}

}  // namespace quarvel
