// The elevation model on disk: "elevation.zip" holds only "doc.xml", which records the raster's
// projection, geometry, values and palette and names the TIFF tile files beside it.

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "document/archive.h"
#include "document/document_forms.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/raster/elevation.h"
#include "document/raster/raster_forms.h"
#include "document/raster/raster_paths.h"

#include <stdexcept>

namespace quarvel {

namespace {

constexpr const char* kElevationVersion = "1.2.0";

}  // namespace

void Elevation::writeArchive(const std::string& target) {
    if (target.empty()) throw std::runtime_error("Empty path");
    const std::string current = path();
    if (target == current && !isModified()) return;
    // A model never read would be written with an empty tile list, losing every tile.
    if (!current.empty()) load();

    const std::string folder = parentPath(target);
    XML::Document doc("elevation");
    doc.root->setProperty("version", kElevationVersion);
    XML::Node* params = doc.root->addChild("params");
    writePyramidParams(params, *this, projection());
    params->addChild("nodataValue", Variant(nodata_value_));
    params->addChild("minValue", Variant(min_value_));
    params->addChild("maxValue", Variant(max_value_));
    writePaletteForm(params, palette());

    if (!tiles_.empty()) {
        XML::Node* list = doc.root->addChild("tiles");
        for (const Tile& tile : tiles_) {
            XML::Node* node = writeTilePlacement(list, tile.x, tile.y, tile.level);
            node->addChild("path",
                           tile.path.empty() ? std::string() : relativePath(tile.path, folder, 1));
        }
    }
    if (const std::shared_ptr<MetaData> m = meta()) writeMetaForm(doc.root.get(), *m);

    if (!folder.empty()) createDirectory(folder);
    std::unique_ptr<ArchiveOutput> out = createArchive(target);
    out->writeEntry("doc.xml", doc.toString(), false);
    out->commit();
    setPath(target);
    setModified(false, 0);
}

void Elevation::store() {
    const std::shared_ptr<Frame> owner = frame();
    if (!owner) throw null_frame();
    writeArchive(storeTarget(path(), *owner, "elevation", "elevation"));
}

void Elevation::load() {
    if (isLoaded()) return;
    MutexLock once(MutexPool::instance().mutexFor(this));
    if (isLoaded()) return;
    SignalGuard guard(*this);

    const std::string archive_path = path();
    XML::Document doc;
    const XML::Node* root = &readProductDocument(doc,
                                                 openArchive(archive_path)->readEntry("doc.xml"),
                                                 "elevation",
                                                 "Invalid elevation document");
    const XML::Node* params = root->findChild("params");
    if (params == nullptr) throw std::runtime_error("Missing elevation parameters");

    OrthoProjection plane;
    Palette colours = palette();
    for (const auto& child : params->childNodes) {
        const std::string& name = child->name;
        if (readPyramidParam(*child, *this, plane)) continue;
        if (name == "nodataValue") {
            nodata_value_ = Variant(child->value).toFloat();
        } else if (name == "minValue") {
            min_value_ = Variant(child->value).toFloat();
        } else if (name == "maxValue") {
            max_value_ = Variant(child->value).toFloat();
        } else if (name == "palette") {
            colours = readPaletteForm(child.get());
        }
    }

    // Tile paths lead to files that clones copy and builders rewrite: each must stay inside the
    // project's data folder.
    const std::string folder = parentPath(archive_path);
    std::vector<Tile> list;
    if (const XML::Node* tiles = root->findChild("tiles")) {
        for (const XML::Node* node : tiles->children("tile")) {
            Tile tile;
            readTilePlacement(*node, tile.x, tile.y, tile.level);
            for (const XML::Node* p : node->children("path"))
                tile.path = p->value.empty() ? std::string()
                                             : resolveDocumentPath(p->value, folder, "tile");
            list.push_back(tile);
        }
    }
    std::shared_ptr<MetaData> metadata;
    if (const XML::Node* m = root->findChild("meta"))
        metadata = std::make_shared<MetaData>(readMetaForm(m));

    {
        MutexLock lock(mutex());
        projection_ = plane;
        palette_ = colours;
    }
    tiles_.swap(list);
    if (metadata) setMeta(metadata);
    setLoaded(true);
    setModified(false, 0);
}

}  // namespace quarvel
