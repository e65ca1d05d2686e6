#pragma once

#include "core/file_utils.h"
#include "document/archive.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "image/typed_image.h"
#include "support/temp_dir.h"
#include "support/zip_archives.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quarvel::test {

// Product archives are real zip files written and read by the project layer's engine.
class RasterArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { useZipArchives(); }

    // Writes an archive with the given entries (name, bytes), stored, in order.
    static void writeArchive(const std::string& path,
                             const std::vector<std::pair<std::string, std::string>>& entries) {
        makeFolders(parentPath(path));
        std::unique_ptr<ArchiveOutput> out = createArchive(path);
        for (const auto& entry : entries) out->writeEntry(entry.first, entry.second, false);
        out->commit();
    }

    // Creates every missing level of a folder path.
    static void makeFolders(const std::string& folder) {
        if (folder.empty() || exists(folder)) return;
        makeFolders(parentPath(folder));
        createDirectory(folder);
    }

    static std::string readEntry(const std::string& archive, const std::string& name) {
        return openArchive(archive)->readEntry(name);
    }

    static std::set<std::string> entryNames(const std::string& archive) {
        const std::vector<std::string> names = openArchive(archive)->entryNames();
        return std::set<std::string>(names.begin(), names.end());
    }

    static bool exists(const std::string& path) {
        FileInfo info;
        return fileInfo(path, info);
    }

    // An 8-bit one-channel image with a distinct pattern per seed.
    static typed_image<unsigned char> pattern(int seed, size_t w = 5, size_t h = 4) {
        typed_image<unsigned char> image(w, h, 1);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                image.row(y)[x] = static_cast<unsigned char>((seed * 37 + x * 11 + y * 53) & 0xFF);
        return image;
    }

    TempDir dir;
};

// A chunk with one frame whose folder exists on disk.
struct FrameWithFolder {
    explicit FrameWithFolder(const TempDir& dir, const std::string& name = "0") {
        chunk = Chunk::create();
        frame = chunk->addFrame(0);
        createDirectory(dir.file(name));
        frame->setPath(dir.file(name + "/frame.zip"));
    }
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
};

}  // namespace quarvel::test
