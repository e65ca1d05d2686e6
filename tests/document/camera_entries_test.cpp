// What masks, thumbnails and depth maps share: an entry set on a stored asset that was never read
// joins the stored entries instead of replacing them.

#include "core/progress.h"
#include "document/raster/depth_maps.h"
#include "document/raster/masks.h"
#include "document/raster/thumbnails.h"
#include "raster_archive_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace quarvel {
namespace {

// One kind of per-camera asset, seen through what the test needs of it.
struct EntryKind {
    const char* name;
    std::function<std::shared_ptr<Asset>(const std::string& path)> stored;  // empty path: new
    std::function<void(Asset&, unsigned int key, const std::string& bytes)> set;
    std::function<void(Asset&, const std::string& path)> save;
    std::function<std::set<unsigned int>(Asset&)> keys;
    std::function<std::string(Asset&, unsigned int key)> bytes;
};

template <class T>
std::shared_ptr<Asset> storedOrNew(const std::string& path) {
    return path.empty() ? std::make_shared<T>() : std::make_shared<T>(path);
}

const EntryKind kKinds[] = {
    {"masks",
     storedOrNew<Masks>,
     [](Asset& a, unsigned int key, const std::string& bytes) {
         static_cast<Masks&>(a).setMask(key, std::make_shared<Mask>(bytes));
     },
     [](Asset& a, const std::string& path) {
         static_cast<Masks&>(a).saveAs(path, nullptr, ProgressCallback());
     },
     [](Asset& a) { return static_cast<Masks&>(a).cameraKeys(); },
     [](Asset& a, unsigned int key) { return static_cast<Masks&>(a).mask(key, false)->data; }},
    {"thumbnails",
     storedOrNew<Thumbnails>,
     [](Asset& a, unsigned int key, const std::string& bytes) {
         static_cast<Thumbnails&>(a).setThumbnail(key, std::make_shared<Thumbnail>(bytes));
     },
     [](Asset& a, const std::string& path) {
         static_cast<Thumbnails&>(a).saveAs(path, nullptr, ProgressCallback());
     },
     [](Asset& a) { return static_cast<Thumbnails&>(a).cameraKeys(); },
     [](Asset& a, unsigned int key) {
         return static_cast<Thumbnails&>(a).thumbnail(key, false)->data;
     }},
    {"depth maps",
     storedOrNew<DepthMaps>,
     [](Asset& a, unsigned int key, const std::string& bytes) {
         auto map = std::make_shared<DepthMap>();
         map->data = bytes;
         static_cast<DepthMaps&>(a).setDepthMap(key, map);
     },
     [](Asset& a, const std::string& path) {
         static_cast<DepthMaps&>(a).saveAs(path, ProgressCallback());
     },
     [](Asset& a) { return static_cast<DepthMaps&>(a).cameraKeys(); },
     [](Asset& a, unsigned int key) {
         return static_cast<DepthMaps&>(a).depthMap(key, false)->data;
     }},
};

class CameraEntryAssets : public test::RasterArchiveTest {};

TEST_F(CameraEntryAssets, AnEntrySetBeforeTheStoredOnesAreReadJoinsThem) {
    for (const EntryKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        makeFolders(dir.file(kind.name));
        const std::string archive = dir.file(std::string(kind.name) + "/stored.zip");
        {
            std::shared_ptr<Asset> fresh = kind.stored("");
            kind.set(*fresh, 1, "first");
            kind.set(*fresh, 2, "second");
            kind.save(*fresh, archive);
        }
        // Opened from the project, nothing read yet; one camera's entry is replaced, another's
        // added, and the asset is saved where it is.
        std::shared_ptr<Asset> opened = kind.stored(archive);
        kind.set(*opened, 2, "replaced");
        kind.set(*opened, 3, "third");
        kind.save(*opened, archive);

        std::shared_ptr<Asset> again = kind.stored(archive);
        again->load();
        EXPECT_EQ(kind.keys(*again), (std::set<unsigned int>{1, 2, 3}));
        if (kind.keys(*again).size() != 3) continue;
        EXPECT_EQ(kind.bytes(*again, 1), "first");
        EXPECT_EQ(kind.bytes(*again, 2), "replaced");
        EXPECT_EQ(kind.bytes(*again, 3), "third");
    }
}

}  // namespace
}  // namespace quarvel
