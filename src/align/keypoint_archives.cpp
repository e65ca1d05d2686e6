#include "align/keypoint_archives.h"

#include "align/keypoints.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "document/archive.h"
#include "document/pointcloud/keypoint_block.h"
#include "document/pointcloud/point_cloud.h"

#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {

namespace {

// Reads exactly size bytes; fewer mean a damaged archive. Memory grows only with the bytes that
// actually arrive, so a size from a damaged index cannot reserve more.
bool readBytes(std::istream& in, uint64_t size, std::string& bytes) {
    constexpr uint64_t kChunk = 1 << 20;
    bytes.clear();
    while (bytes.size() < size) {
        const uint64_t n = std::min<uint64_t>(kChunk, size - bytes.size());
        const size_t before = bytes.size();
        bytes.resize(before + n);
        in.read(&bytes[before], static_cast<std::streamsize>(n));
        if (static_cast<uint64_t>(in.gcount()) != n) return false;
    }
    return true;
}

}  // namespace

void installKeypointArchives() {
    KeypointBlock::Storage storage;
    storage.readIndex =
        [](const std::string& path, std::string& document, KeypointBlock::EntryIndex& index) {
            PointCloud::readArchiveIndex(path, document, index);
        };
    storage.readKeypoints = [](const std::string& path, uint64_t position, uint64_t size) {
        std::unique_ptr<std::istream> in = PointCloud::openEntryAt(path, position);
        std::string bytes;
        if (!in || !*in || !readBytes(*in, size, bytes)) return std::shared_ptr<Keypoints>();
        // Parsed from memory, so every count in the entry is checked against what it holds.
        std::istringstream entry(bytes);
        auto keypoints = std::make_shared<Keypoints>();
        try {
            if (!keypoints->read(entry)) return std::shared_ptr<Keypoints>();
        } catch (const std::runtime_error&) {
            return std::shared_ptr<Keypoints>();
        }
        return keypoints;
    };
    storage.writeArchive =
        [](const std::string& path,
           const std::vector<std::pair<std::string, std::shared_ptr<Keypoints>>>& entries,
           const std::string& document,
           const ProgressCallback& progress) {
            std::unique_ptr<ArchiveOutput> out = createArchive(path);
            size_t done = 0;
            for (const auto& entry : entries) {
                std::ostream& stream = out->beginEntry(entry.first, false);
                if (!entry.second->write(stream))
                    throw file_io_error("Can't write file: " + entry.first);
                progress.progress(static_cast<double>(++done) * 100.0 /
                                  static_cast<double>(entries.size()));
            }
            out->writeEntry("doc.xml", document, true);
            out->commit();
            std::string text;
            KeypointBlock::EntryIndex index;
            PointCloud::readArchiveIndex(path, text, index);
            return index;
        };
    storage.dataSize = [](const Keypoints& keypoints) { return keypoints.serializedSize(); };
    KeypointBlock::setStorage(std::move(storage));
}

}  // namespace quarvel
