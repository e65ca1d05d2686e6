#pragma once

#include "document/archive.h"
#include "document/asset.h"
#include "document/frame.h"

#include <functional>
#include <memory>
#include <string>

namespace quarvel::test {

// A product that keeps a text in an archive of its own inside its frame's folder, as the real
// products do: written when modified or never stored, read on first use, copied by clone.
class StoredProduct : public Asset {
public:
    StoredProduct(int type, const std::shared_ptr<Frame>& frame) : Asset(type, -1, frame) {
        setLoaded(true);
        setModified(true, 0);
    }

    std::string content;
    // Called after the archive's entry is written and before it is moved into place.
    static std::function<void()>& beforeCommit() {
        static std::function<void()> hook;
        return hook;
    }

    void store() override {
        if (!isModified() && !path().empty()) return;
        std::shared_ptr<Frame> owner = frame();
        const std::string folder =
            owner->createFolder("product" + std::to_string(type()) + "_" + std::to_string(key()));
        const std::string archive = folder + "/product.zip";
        std::unique_ptr<ArchiveOutput> out = createArchive(archive);
        out->writeEntry("data", content, true);
        if (beforeCommit()) beforeCommit()();
        out->commit();
        setPath(archive);
        setModified(false, 0);
    }

    void load() override {
        if (isLoaded()) return;
        content = openArchive(path())->readEntry("data");
        setLoaded(true);
    }

    std::shared_ptr<Asset> clone(const std::shared_ptr<Frame>& target,
                                 int key,
                                 const ProgressCallback&) override {
        load();
        auto copy = std::make_shared<StoredProduct>(type(), target);
        copy->content = content;
        // Products with one copy per frame follow the target chunk's active entry.
        const bool per_frame = type() == AssetType::Masks || type() == AssetType::Thumbnails ||
                               type() == AssetType::PointCloud || type() == AssetType::Shapes;
        if (per_frame)
            target->setActiveAsset(type(), copy);
        else
            target->setAsset(type(), key, copy);
        return copy;
    }

    // Registers the maker of the types the tests use; unregisters them when destroyed.
    struct Registration {
        explicit Registration(std::initializer_list<int> types) : types_(types) {
            for (int type : types_)
                Asset::registerMaker(type, [type](const std::shared_ptr<Frame>& frame) {
                    return std::make_shared<StoredProduct>(type, frame);
                });
        }
        ~Registration() {
            for (int type : types_) Asset::registerMaker(type, nullptr);
        }
        std::vector<int> types_;
    };
};

}  // namespace quarvel::test
