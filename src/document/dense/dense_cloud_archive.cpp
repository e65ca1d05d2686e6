// The dense cloud's folder in a project: "dense_cloud.zip" holding "doc.xml" (settings,
// statistics and the tile list), beside the tiles' octree files.

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "core/xml_value_forms.h"
#include "document/archive.h"
#include "document/dense/dense_cloud.h"
#include "document/document_forms.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/raster/raster_paths.h"
#include "image/data_type.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace quarvel {

namespace {

constexpr const char* kDocumentVersion = "1.2.0";

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A decimal count; text that is not one whole unsigned number reads as 0 rather than as the
// number it happens to start with.
uint64_t parseCount(const std::string& text) {
    const std::string trimmed = trim(text);
    if (trimmed.empty() || trimmed[0] == '-') return 0;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(trimmed.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0') return 0;
    return value;
}

// A class number 0..127; -1 for anything else, which the reader skips.
int parseClass(const XML::Node& element) {
    if (!element.hasProperty("class")) return -1;
    const std::string text = trim(element.property("class", std::string()));
    if (text.empty()) return -1;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || value < 0 || value > 127) return -1;
    return static_cast<int>(value);
}

void writeStatistics(XML::Node* tile, const DenseCloud::Statistics& statistics) {
    if (statistics.totalCount == 0) return;
    tile->addChild("totalCount", Variant(static_cast<unsigned long long>(statistics.totalCount)));
    tile->addChild("validCount", Variant(static_cast<unsigned long long>(statistics.validCount)));
    for (size_t cls = 0; cls < statistics.pointCount.size(); ++cls) {
        if (statistics.pointCount[cls] == 0) continue;
        XML::Node* count = tile->addChild(
            "pointCount", Variant(static_cast<unsigned long long>(statistics.pointCount[cls])));
        count->setProperty("class", Variant(static_cast<int>(cls)));
    }
}

DenseCloud::Statistics readStatistics(const XML::Node& tile) {
    DenseCloud::Statistics statistics;
    for (const auto& child : tile.childNodes) {
        if (child->name == "totalCount") {
            statistics.totalCount = parseCount(child->value);
        } else if (child->name == "validCount") {
            statistics.validCount = parseCount(child->value);
        } else if (child->name == "pointCount") {
            const int cls = parseClass(*child);
            if (cls >= 0)
                statistics.pointCount[static_cast<size_t>(cls)] = parseCount(child->value);
        }
    }
    return statistics;
}

}  // namespace

void DenseCloud::readDocument(const std::string& archive_path) {
    XML::Document doc;
    const XML::Node* root = &readProductDocument(doc,
                                                 openArchive(archive_path)->readEntry("doc.xml"),
                                                 "dense_cloud",
                                                 "Invalid dense cloud document");
    SignalGuard guard(*this);

    const std::string folder = parentPath(archive_path);
    if (const XML::Node* tiles = root->findChild("tiles")) {
        for (const auto& element : tiles->childNodes) {
            if (element->name != "tile") continue;
            // The tiles are read, and rewritten on save: a path from the document may name
            // only files inside the project's data folder.
            auto tile = std::make_shared<Tile>();
            tile->path = resolveDocumentPath(
                element->property("path", std::string()), folder, "dense cloud tile");
            addTile(tile);
            // A cloud read from its archive has no pending edits: its current counts are the
            // stored ones.
            const Statistics counts = readStatistics(*element);
            setStatistics(counts, true);
            setStatistics(counts, false);
        }
    }
    if (const XML::Node* element = root->findChild("transform")) {
        matrix4x4<double> m;
        if (!parseMatrix4x4(element->value, m))
            throw std::runtime_error("Invalid transform matrix");
        setTransform(m);
    }
    if (const XML::Node* params = root->findChild("params")) {
        if (const XML::Node* crs = params->findChild("crs")) setCrs(CoordinateSystem(crs->value));
        if (const XML::Node* type = params->findChild("dataType")) {
            int code = 0;
            if (parseDataType(trim(type->value), code)) setDataType(code);
        }
        if (const XML::Node* bands = params->findChild("bands")) {
            std::vector<Band> list;
            readBands(list, *bands);
            setBands(list);
        }
    }
    if (const XML::Node* meta = root->findChild("meta"))
        setMeta(std::make_shared<MetaData>(readMetaForm(meta)));
}

void DenseCloud::writeDocument(const std::string& archive_path) {
    const std::string folder = parentPath(archive_path);
    if (!folder.empty()) createDirectory(folder);

    XML::Document doc("dense_cloud");
    XML::Node* root = doc.root.get();
    root->setProperty("version", kDocumentVersion);
    const std::vector<std::shared_ptr<Tile>> list = tiles();
    if (!list.empty()) {
        // Every tile element carries the counts of the whole cloud.
        const Statistics current = statistics();
        const Statistics counts = current.valid ? current : storedStatistics();
        XML::Node* element = root->addChild("tiles");
        for (const std::shared_ptr<Tile>& tile : list) {
            XML::Node* node = element->addChild("tile");
            node->setProperty("path", relativePath(tile->path, folder, 1));
            writeStatistics(node, counts);
        }
    }
    const matrix4x4<double> m = storedTransform();
    if (!(m == matrix4x4<double>::identityMatrix()))
        root->addChild("transform", Variant(formatMatrix4x4(m)));
    XML::Node* params = root->addChild("params");
    const CoordinateSystem own = crs();
    if (own.isValid()) params->addChild("crs", Variant(own.wkt(false)));
    params->addChild("dataType", Variant(dataTypeString(dataType())));
    writeBands(bands(), *params->addChild("bands"));
    if (const std::shared_ptr<MetaData> meta = this->meta()) writeMetaForm(root, *meta);

    std::unique_ptr<ArchiveOutput> out = createArchive(archive_path);
    out->writeEntry("doc.xml", doc.toString(), false);
    out->commit();
}

void DenseCloud::load() {
    if (isLoaded()) return;
    MutexLock once(MutexPool::instance().mutexFor(this));
    if (isLoaded()) return;
    SignalGuard guard(*this);
    readDocument(path());
    setLoaded(true);
    Asset::setModified(false, 0);
}

void DenseCloud::store() {
    const std::shared_ptr<Frame> owner = frame();
    if (!owner) throw null_frame();
    saveAs(storeTarget(path(), *owner, "dense_cloud", "dense cloud"), ProgressCallback());
}

void DenseCloud::saveAs(const std::string& archive_path, const ProgressCallback& progress) {
    const std::string current = path();
    // A cloud never read is unchanged on its own archive; elsewhere its document is read
    // first, or it would be written back empty, losing every tile.
    if (!isLoaded() && !isModified() && archive_path == current) return;
    if (!current.empty()) load();
    const std::vector<std::shared_ptr<Tile>> list = tiles();
    bool in_memory = false;
    for (const std::shared_ptr<Tile>& tile : list) in_memory = in_memory || tile->path.empty();
    if (!isModified() && archive_path == current && !in_memory) return;

    // Tiles held in memory are written out even onto the cloud's own archive, or the document
    // would name no file for them.
    if (archive_path != current || in_memory) {
        const std::string folder = parentPath(archive_path);
        if (!folder.empty()) createDirectory(folder);
        const std::shared_ptr<DenseCloud> copied = copy(archive_path, progress);
        if (!copied) throw null_dense_cloud();
        std::vector<std::shared_ptr<Tile>> files;
        for (const std::shared_ptr<Tile>& tile : copied->tiles()) {
            auto file = std::make_shared<Tile>();
            file->path = tile->path;
            files.push_back(file);
        }
        {
            MutexLock lock(mutex());
            tiles_.swap(files);
        }
        setPath(archive_path);
    }
    Asset::setModified(false, 0);
    writeDocument(archive_path);
}

std::shared_ptr<Asset> DenseCloud::clone(const std::shared_ptr<Frame>& target,
                                         int key,
                                         const ProgressCallback& progress) {
    if (!target) throw null_frame();
    const std::string folder = newAssetFolder(*target, "dense_cloud");
    std::shared_ptr<DenseCloud> result;
    try {
        result = copy(folder.empty() ? std::string() : folder + "/dense_cloud.zip", progress);
    } catch (const std::exception&) {
        if (!folder.empty()) removeDirectoryRecursive(folder);
        throw;
    }
    if (!result) {
        if (!folder.empty()) removeDirectoryRecursive(folder);
        throw null_dense_cloud();
    }
    if (key == -1)
        target->setDenseCloud(result);
    else
        target->setDenseCloud(key, result);
    progress.progress(100);
    return result;
}

}  // namespace quarvel
