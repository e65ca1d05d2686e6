// The orthomosaic on disk: "orthomosaic.zip" holds only "doc.xml", which describes the raster,
// names its tile and partition files and its orthophoto block files, and keeps the patches.

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "core/xml_value_forms.h"
#include "document/archive.h"
#include "document/document_forms.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/raster/orthomosaic.h"
#include "document/raster/raster_forms.h"
#include "document/raster/raster_paths.h"

#include <sstream>
#include <stdexcept>

namespace quarvel {

namespace {

constexpr const char* kOrthomosaicVersion = "1.2.0";

}  // namespace

void Orthomosaic::writeArchive(const std::string& target) {
    if (target.empty()) throw std::runtime_error("Empty path");
    const std::string current = path();
    if (target == current && !isModified()) return;
    // A mosaic never read would be written without its tiles, orthophotos and patches.
    if (!current.empty()) load();

    const std::string folder = parentPath(target);
    XML::Document doc("orthomosaic");
    doc.root->setProperty("version", kOrthomosaicVersion);
    XML::Node* params = doc.root->addChild("params");
    writePyramidParams(params, *this, projection());
    const ChannelLayout layout = channelLayout();
    params->addChild("channelCount", Variant(layout.count));
    if (data_type_ != 0) params->addChild("dataType", dataTypeString(data_type_));
    params->addChild("blendingMode", Variant(blending_mode_));
    params->addChild("holeFillingDepth", Variant(hole_filling_depth_));
    const ChannelRoles& roles = layout.roles;
    if (roles.red >= 0 || roles.green >= 0 || roles.blue >= 0 || roles.nir >= 0) {
        XML::Node* channels = params->addChild("channels");
        if (roles.red >= 0) channels->addChild("red", Variant(roles.red));
        if (roles.green >= 0) channels->addChild("green", Variant(roles.green));
        if (roles.blue >= 0) channels->addChild("blue", Variant(roles.blue));
        if (roles.nir >= 0) channels->addChild("nir", Variant(roles.nir));
    }

    const std::vector<std::string> blocks = orthophotoList();
    if (!blocks.empty()) {
        XML::Node* images = doc.root->addChild("images");
        for (const std::string& block : blocks)
            images->addChild("block")->setProperty("path", relativePath(block, folder, 1));
    }
    if (!tiles_.empty()) {
        XML::Node* list = doc.root->addChild("tiles");
        for (const Tile& tile : tiles_) {
            XML::Node* node = writeTilePlacement(list, tile.x, tile.y, tile.level);
            if (!tile.path.empty()) node->addChild("path", relativePath(tile.path, folder, 1));
            if (!tile.mask.empty()) node->addChild("mask", relativePath(tile.mask, folder, 1));
        }
    }
    const std::set<uint32_t> keys = patchKeys();
    if (!keys.empty()) {
        XML::Node* list = doc.root->addChild("patches");
        for (uint32_t key : keys) {
            const std::shared_ptr<Patch> p = patch(key);
            if (!p) continue;
            XML::Node* node = list->addChild("patch");
            node->setProperty("shape_id", Variant(static_cast<unsigned long long>(key)));
            if (p->image_keys.empty()) continue;
            std::string text;
            for (uint32_t image : p->image_keys) {
                if (!text.empty()) text += ' ';
                text += std::to_string(image);
            }
            node->addChild("image_keys", text);
            node->addChild("excluded", Variant(p->excluded));
        }
    }
    if (const std::shared_ptr<MetaData> m = meta()) writeMetaForm(doc.root.get(), *m);

    if (!folder.empty()) createDirectory(folder);
    std::unique_ptr<ArchiveOutput> out = createArchive(target);
    out->writeEntry("doc.xml", doc.toString(), false);
    out->commit();
    setPath(target);
    setModified(false, 0);

    // Block files dropped by the user go only now that no saved document names them.
    std::vector<std::string> removals;
    {
        MutexLock lock(mutex());
        removals.swap(pending_removals_);
    }
    for (const std::string& file : removals) removeFile(file);
}

void Orthomosaic::store() {
    const std::shared_ptr<Frame> owner = frame();
    if (!owner) throw null_frame();
    writeArchive(storeTarget(path(), *owner, "orthomosaic", "orthomosaic"));
}

void Orthomosaic::load() {
    if (isLoaded()) return;
    MutexLock once(MutexPool::instance().mutexFor(this));
    if (isLoaded()) return;
    SignalGuard guard(*this);

    const std::string archive_path = path();
    XML::Document doc;
    const XML::Node* root = &readProductDocument(doc,
                                                 openArchive(archive_path)->readEntry("doc.xml"),
                                                 "orthomosaic",
                                                 "Invalid orthomosaic document");
    const XML::Node* params = root->findChild("params");
    if (params == nullptr) throw std::runtime_error("Missing orthomosaic parameters");

    OrthoProjection plane;
    ChannelLayout layout;
    layout.count = 0;
    layout.roles = ChannelRoles();
    for (const auto& child : params->childNodes) {
        const std::string& name = child->name;
        if (readPyramidParam(*child, *this, plane)) continue;
        if (name == "channelCount") {
            // Channel counts size every block read; a count no image can have is refused here.
            const int count = Variant(child->value).toInt();
            if (count < 0 || count > 65535)
                throw std::runtime_error("Invalid orthomosaic channel count");
            layout.count = count;
        } else if (name == "dataType") {
            int code = 0;
            if (parseDataType(child->value, code) && code != 0) data_type_ = code;
        } else if (name == "blendingMode") {
            blending_mode_ = Variant(child->value).toInt();
        } else if (name == "holeFillingDepth") {
            hole_filling_depth_ = Variant(child->value).toInt();
        } else if (name == "channels") {
            for (const auto& role : child->childNodes) {
                const int index = Variant(role->value).toInt();
                if (role->name == "red") layout.roles.red = index;
                if (role->name == "green") layout.roles.green = index;
                if (role->name == "blue") layout.roles.blue = index;
                if (role->name == "nir") layout.roles.nir = index;
            }
        }
    }

    // Every path below names a file that clones copy and saves may delete: each must stay
    // inside the project's data folder.
    const std::string folder = parentPath(archive_path);
    std::vector<std::string> blocks;
    if (const XML::Node* images = root->findChild("images")) {
        for (const XML::Node* block : images->children("block")) {
            const std::string relative = block->property("path", std::string());
            if (!relative.empty())
                blocks.push_back(resolveDocumentPath(relative, folder, "orthophoto"));
        }
    }
    std::vector<Tile> list;
    if (const XML::Node* tiles = root->findChild("tiles")) {
        for (const XML::Node* node : tiles->children("tile")) {
            Tile tile;
            readTilePlacement(*node, tile.x, tile.y, tile.level);
            if (const XML::Node* p = node->findChild("path"))
                if (!p->value.empty()) tile.path = resolveDocumentPath(p->value, folder, "tile");
            if (const XML::Node* m = node->findChild("mask"))
                if (!m->value.empty()) tile.mask = resolveDocumentPath(m->value, folder, "tile");
            list.push_back(tile);
        }
    }
    std::map<uint32_t, std::shared_ptr<Patch>> patches;
    if (const XML::Node* list_node = root->findChild("patches")) {
        for (const XML::Node* node : list_node->children("patch")) {
            const long long key = node->property("shape_id", Variant(-1)).toLongLong();
            if (key < 0 || key > 0xFFFFFFFFLL) continue;
            auto p = std::make_shared<Patch>();
            if (const XML::Node* keys = node->findChild("image_keys")) {
                std::istringstream words(keys->value);
                std::string word;
                while (words >> word) p->image_keys.insert(Variant(word).toUInt());
            }
            if (const XML::Node* excluded = node->findChild("excluded"))
                p->excluded = Variant(excluded->value).toBool();
            patches[static_cast<uint32_t>(key)] = p;
        }
    }
    std::shared_ptr<MetaData> metadata;
    if (const XML::Node* m = root->findChild("meta"))
        metadata = std::make_shared<MetaData>(readMetaForm(m));

    {
        MutexLock lock(mutex());
        projection_ = plane;
        channel_layout_ = layout;
        orthophotos_.swap(blocks);
        for (auto& entry : patches) patches_[entry.first] = entry.second;
    }
    tiles_.swap(list);
    if (metadata) setMeta(metadata);
    setLoaded(true);
    setModified(false, 0);
}

}  // namespace quarvel
