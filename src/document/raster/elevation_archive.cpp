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

// Unsigned 64-bit values from a document; text that is no number reads as 0.
uint64_t readSize(const XML::Node& node) {
    return Variant(node.value).toULongLong();
}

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
    const OrthoProjection plane = projection();
    if (needsProjectionForm(plane)) {
        writeProjectionForm(params, plane);
    } else if (plane.crs.isValid()) {
        params->addChild("crs", plane.crs.wkt());
    }
    XML::Node* extent = params->addChild("extent");
    extent->addChild("left", Variant(left()));
    extent->addChild("top", Variant(top()));
    extent->addChild("right", Variant(right()));
    extent->addChild("bottom", Variant(bottom()));
    // Sizes are written in full: a 32-bit form would turn a raster wider than 2^31 pixels into
    // a negative width on reading.
    XML::Node* dimensions = params->addChild("dimensions");
    dimensions->addChild("width", Variant(static_cast<unsigned long long>(width(0))));
    dimensions->addChild("height", Variant(static_cast<unsigned long long>(height(0))));
    dimensions->addChild("tileWidth", Variant(static_cast<unsigned long long>(tileWidth())));
    dimensions->addChild("tileHeight", Variant(static_cast<unsigned long long>(tileHeight())));
    params->addChild("levelCount", Variant(levelCount()));
    if (tileLevelCount() != levelCount())
        params->addChild("tileLevelCount", Variant(tileLevelCount()));
    params->addChild("nodataValue", Variant(nodata_value_));
    params->addChild("minValue", Variant(min_value_));
    params->addChild("maxValue", Variant(max_value_));
    writePaletteForm(params, palette());

    if (!tiles_.empty()) {
        XML::Node* list = doc.root->addChild("tiles");
        for (const Tile& tile : tiles_) {
            XML::Node* node = list->addChild("tile");
            node->setProperty("x", Variant(static_cast<unsigned long long>(tile.x)));
            node->setProperty("y", Variant(static_cast<unsigned long long>(tile.y)));
            if (tile.level > 0) node->setProperty("level", Variant(tile.level));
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
    const bool blocked = blockSignals(true);
    struct Unblock {
        Elevation* self;
        bool previous;
        ~Unblock() { self->blockSignals(previous); }
    } unblock{this, blocked};

    const std::string archive_path = path();
    XML::Document doc;
    doc.parse(openArchive(archive_path)->readEntry("doc.xml"));
    const XML::Node* root = doc.root.get();
    if (root == nullptr || root->name != "elevation")
        throw std::runtime_error("Invalid elevation document");
    checkDocumentVersion(root->property("version", std::string()));
    const XML::Node* params = root->findChild("params");
    if (params == nullptr) throw std::runtime_error("Missing elevation parameters");

    OrthoProjection plane;
    Palette colours = palette();
    for (const auto& child : params->childNodes) {
        const std::string& name = child->name;
        if (name == "crs") {
            plane.crs.init(child->value);
        } else if (name == "projection") {
            readProjectionForm(*child, plane);
        } else if (name == "extent") {
            vector2<double> lo = minCorner(0);
            vector2<double> hi = maxCorner(0);
            for (const auto& side : child->childNodes) {
                const double value = Variant(side->value).toDouble();
                if (side->name == "left") lo[0] = value;
                if (side->name == "top") lo[1] = value;
                if (side->name == "right") hi[0] = value;
                if (side->name == "bottom") hi[1] = value;
            }
            setExtent(lo, hi);
        } else if (name == "dimensions") {
            uint64_t w = width(0), h = height(0), tw = tileWidth(), th = tileHeight();
            for (const auto& size : child->childNodes) {
                if (size->name == "width") w = readSize(*size);
                if (size->name == "height") h = readSize(*size);
                if (size->name == "tileWidth") tw = readSize(*size);
                if (size->name == "tileHeight") th = readSize(*size);
            }
            setSize(w, h);
            setTileSize(tw, th);
        } else if (name == "levelCount") {
            const int n = Variant(child->value).toInt();
            setLevelCount(n);
            setTileLevelCount(n);
        } else if (name == "tileLevelCount") {
            setTileLevelCount(Variant(child->value).toInt());
        } else if (name == "nodataValue") {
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
            tile.x = node->property("x", Variant(0)).toULongLong();
            tile.y = node->property("y", Variant(0)).toULongLong();
            tile.level = node->property("level", Variant(0)).toInt();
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
