#include "document/raster/depth_maps.h"

#include "core/document_values.h"
#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "core/variant.h"
#include "core/version.h"
#include "core/xml_document.h"
#include "document/archive.h"
#include "document/document_forms.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/raster/encoded_images.h"
#include "document/raster/raster_paths.h"
#include "image/ops/kernels/distance_transform.h"
#include "image/palette.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace quarvel {

namespace {

const char* const kVersion = "1.2.0";

// One lock for the tables of every block: they are touched only for short look-ups.
Mutex& blockTableMutex() {
    static Mutex mutex;
    return mutex;
}

Version documentVersion() {
    Version v;
    v.parse(kVersion);
    return v;
}

std::string readDocument(ArchiveInput& archive, XML::Document& doc) {
    doc.parse(archive.readEntry("doc.xml"));
    const XML::Node* root = doc.root.get();
    if (root == nullptr || root->name != "depth_maps") throw std::runtime_error("Invalid document");
    const std::string version = root->property("version", std::string());
    checkDocumentVersion(version);
    return version;
}

// A file name beside folder for a block, starting from data<index>.zip, that no other block of
// the list and no file on disk uses: reusing one would overwrite another block's archive.
std::string freeBlockPath(const std::string& folder,
                          size_t index,
                          const std::vector<std::string>& taken) {
    for (size_t i = index;; ++i) {
        const std::string candidate = folder + "/data" + std::to_string(i) + ".zip";
        if (std::find(taken.begin(), taken.end(), candidate) != taken.end()) continue;
        if (fileExists(candidate) || fileExists(candidate + ".tmp")) continue;
        return candidate;
    }
}

}  // namespace

// ---- DepthMapsBlock

DepthMapsBlock::DepthMapsBlock() : table_(blockTableMutex()) {}

DepthMapsBlock::DepthMapsBlock(const std::string& archive_path)
    : table_(blockTableMutex()), path_(archive_path), loaded_(false), modified_(false) {}

std::string DepthMapsBlock::path() const {
    MutexLock lock(blockTableMutex());
    return path_;
}

std::shared_ptr<DepthMap> DepthMapsBlock::depthMapEntry(unsigned int key) const {
    return table_.entry(key);
}

std::shared_ptr<DepthMap> DepthMapsBlock::depthMap(unsigned int key, bool cache) const {
    return table_.read(key, cache, path(), nullptr);
}

bool DepthMapsBlock::hasDepthMap(unsigned int key) const {
    return table_.has(key);
}

std::set<unsigned int> DepthMapsBlock::cameraKeys() const {
    return table_.keys();
}

void DepthMapsBlock::setDepthMap(unsigned int key, const std::shared_ptr<DepthMap>& depth_map) {
    // Reading the stored table later would drop the entry, and a save skips blocks never read.
    load(ProgressCallback());
    table_.set(key, depth_map);
}

bool DepthMapsBlock::removeCameras(const std::set<unsigned int>& keys) {
    const bool erased = table_.erase(keys);
    if (erased) setModified(true);
    return erased;
}

uint64_t DepthMapsBlock::dataSize() const {
    return table_.dataSize();
}

void DepthMapsBlock::load(const ProgressCallback& /*progress*/) {
    if (isLoaded()) return;
    MutexLock once(MutexPool::instance().mutexFor(this));
    if (isLoaded()) return;
    const std::string archive_path = path();
    std::unique_ptr<ArchiveInput> archive = openArchive(archive_path);
    XML::Document doc;
    readDocument(*archive, doc);
    // Two depth maps for one camera would leave only the later one: such a document is refused.
    CameraEntryTable<DepthMap>::Map table;
    for (const StoredCameraEntry& stored :
         readCameraEntries(*doc.root, "depth_map", *archive, archive_path, nullptr, true)) {
        auto entry = unreadEntry<DepthMap>(stored);
        entry->calibration = readCalibrationForm(stored.element->findChild("calibration"));
        table[stored.key] = entry;
    }
    table_.swap(table);
    setModified(false);
    loaded_.store(true, std::memory_order_release);
}

void DepthMapsBlock::writeArchive(const std::string& target, const ProgressCallback& progress) {
    std::unique_ptr<ArchiveOutput> out = createArchive(target);
    const std::vector<WrittenCameraEntry> written =
        writeCameraEntryBytes(*out, table_, path(), "d", false, true, progress);
    XML::Document doc("depth_maps");
    doc.root->setProperty("version", kVersion);
    const Version version = documentVersion();
    const std::vector<XML::Node*> elements =
        writeCameraEntryElements(*doc.root, "depth_map", written);
    for (size_t i = 0; i < written.size(); ++i) {
        // Read into the table by writeCameraEntryBytes, so the entry is there.
        const std::shared_ptr<DepthMap> m = table_.entry(written[i].key);
        writeCalibrationForm(elements[i], m ? m->calibration : Calibration(), version);
    }
    out->writeEntry("doc.xml", doc.toString(), true);
    out->commit();
}

void DepthMapsBlock::saveAs(const std::string& target, const ProgressCallback& progress) {
    bool changed = isModified() || target != path();
    if (!changed && isLoaded()) changed = table_.hasUnsavedEntry();
    if (!changed) return;
    // The table must be known before the archive it came from is replaced.
    load(progress);
    const std::string folder = parentPath(target);
    if (!folder.empty()) createDirectory(folder);
    writeArchive(target, progress);
    {
        MutexLock lock(blockTableMutex());
        path_ = target;
    }
    // Every depth map was read by writeArchive, so none is read from an archive again.
    table_.markSaved();
    setModified(false);
}

std::shared_ptr<DepthMapsBlock> DepthMapsBlock::copyToArchive(const std::string& target,
                                                              const ProgressCallback& progress) {
    load(progress);
    writeArchive(target, progress);
    return std::make_shared<DepthMapsBlock>(target);
}

std::shared_ptr<DepthMapsBlock> DepthMapsBlock::copy(const ProgressCallback& progress) {
    load(progress);
    auto result = std::make_shared<DepthMapsBlock>();
    const std::set<unsigned int> keys = cameraKeys();
    size_t i = 0;
    for (unsigned int key : keys) {
        if (const std::shared_ptr<DepthMap> m = depthMap(key, true))
            result->setDepthMap(key, std::make_shared<DepthMap>(*m));
        progress.progress(static_cast<double>(++i) * 100.0 / static_cast<double>(keys.size()));
    }
    return result;
}

// ---- DepthMaps

DepthMaps::DepthMaps() : Asset(AssetType::DepthMaps, -1, nullptr) {
    setLoaded(true);
    Asset::setModified(true, 0);
}

DepthMaps::DepthMaps(const std::string& archive_path) : Asset(AssetType::DepthMaps, -1, nullptr) {
    setPath(archive_path);
}

DepthMaps::~DepthMaps() = default;

std::vector<std::shared_ptr<DepthMapsBlock>> DepthMaps::blocks() const {
    MutexLock lock(mutex());
    return blocks_;
}

std::vector<std::shared_ptr<DepthMapsBlock>> DepthMaps::loadedBlocks() const {
    std::vector<std::shared_ptr<DepthMapsBlock>> list = blocks();
    for (const auto& block : list) block->load(ProgressCallback());
    return list;
}

void DepthMaps::addBlock(const std::string& block_path) {
    auto block = std::make_shared<DepthMapsBlock>(block_path);
    MutexLock lock(mutex());
    blocks_.push_back(block);
}

void DepthMaps::setDepthMap(unsigned int key, const std::shared_ptr<DepthMap>& depth_map) {
    // Without the document the block list is empty: the new block would replace every stored
    // one.
    load();
    std::shared_ptr<DepthMapsBlock> first;
    {
        MutexLock lock(mutex());
        if (blocks_.empty()) blocks_.push_back(std::make_shared<DepthMapsBlock>());
        first = blocks_.front();
    }
    first->setDepthMap(key, depth_map);
}

std::shared_ptr<DepthMap> DepthMaps::depthMap(unsigned int key, bool cache) const {
    for (const auto& block : loadedBlocks()) {
        if (std::shared_ptr<DepthMap> m = block->depthMap(key, cache)) return m;
    }
    return nullptr;
}

bool DepthMaps::hasDepthMap(unsigned int key) const {
    for (const auto& block : loadedBlocks()) {
        if (block->hasDepthMap(key)) return true;
    }
    return false;
}

std::set<unsigned int> DepthMaps::cameraKeys() const {
    std::set<unsigned int> keys;
    for (const auto& block : loadedBlocks()) {
        const std::set<unsigned int> own = block->cameraKeys();
        keys.insert(own.begin(), own.end());
    }
    return keys;
}

void DepthMaps::removeCamera(unsigned int key) {
    removeCameras(KeySet{key}, ProgressCallback());
}

void DepthMaps::removeCameras(const KeySet& keys, const ProgressCallback& /*progress*/) {
    // Without the document the block list is empty and the removal would be lost.
    load();
    const std::set<unsigned int> unsigned_keys(keys.begin(), keys.end());
    bool changed = false;
    for (const auto& block : loadedBlocks())
        changed = block->removeCameras(unsigned_keys) || changed;
    if (changed) setModified(true, 0);
}

void DepthMaps::remapCameras(const std::map<int, int>& keys) {
    load();
    std::map<unsigned int, std::shared_ptr<DepthMap>> moved;
    for (unsigned int key : cameraKeys()) {
        auto target = keys.find(static_cast<int>(key));
        if (target == keys.end()) continue;
        // Read now: the block it comes from is rewritten without it.
        std::shared_ptr<DepthMap> m = depthMap(key, true);
        if (m && target->second >= 0) moved[static_cast<unsigned int>(target->second)] = m;
    }
    // Unmapped keys are dropped as well.
    const std::set<unsigned int> all = cameraKeys();
    for (const auto& block : loadedBlocks()) block->removeCameras(all);
    for (const auto& entry : moved) setDepthMap(entry.first, entry.second);
    const std::vector<std::shared_ptr<DepthMapsBlock>> list = blocks();
    for (const auto& block : list) block->setModified(true);
    setModified(true, 0);
}

uint64_t DepthMaps::dataSize() const {
    uint64_t size = 1;
    for (const auto& block : loadedBlocks()) size += block->dataSize();
    return size;
}

uint64_t DepthMaps::unsavedDataSize() const {
    uint64_t size = isModified() ? 1 : 0;
    for (const auto& block : loadedBlocks()) size += block->unsavedDataSize();
    return size;
}

void DepthMaps::load() {
    if (isLoaded()) return;
    MutexLock once(MutexPool::instance().mutexFor(this));
    if (isLoaded()) return;
    const std::string archive_path = path();
    const std::string folder = parentPath(archive_path);
    std::unique_ptr<ArchiveInput> archive = openArchive(archive_path);
    XML::Document doc;
    readDocument(*archive, doc);
    const XML::Node* root = doc.root.get();
    std::vector<std::shared_ptr<DepthMapsBlock>> list;
    if (const XML::Node* blocks = root->findChild("blocks")) {
        for (size_t i = 0; i < blocks->childCount(); ++i) {
            const XML::Node& element = *blocks->child(i);
            if (element.name != "block") continue;
            const std::string relative = element.property("path", std::string());
            if (relative.empty()) continue;
            // Block archives are rewritten on save: a document must not steer that elsewhere.
            list.push_back(std::make_shared<DepthMapsBlock>(
                resolveDocumentPath(relative, folder, "depth maps block")));
        }
    }
    {
        MutexLock lock(mutex());
        blocks_.swap(list);
    }
    if (const XML::Node* meta = root->findChild("meta"))
        setMeta(std::make_shared<MetaData>(readMetaForm(meta)));
    setLoaded(true);
    setModified(false, 0);
}

void DepthMaps::saveAs(const std::string& target, const ProgressCallback& /*progress*/) {
    const std::string current = path();
    if (target != current && !current.empty()) load();

    const std::string folder = parentPath(target);
    const std::vector<std::shared_ptr<DepthMapsBlock>> list = blocks();
    std::vector<std::string> taken;
    for (const auto& block : list) taken.push_back(block->path());
    for (size_t i = 0; i < list.size(); ++i) {
        const std::shared_ptr<DepthMapsBlock>& block = list[i];
        if (!block->isLoaded()) continue;
        std::string block_path = block->path();
        if (block_path.empty()) {
            block_path = freeBlockPath(folder, i, taken);
            taken.push_back(block_path);
        }
        block->saveAs(block_path, ProgressCallback());
    }
    if (target == current && !isModified()) return;

    XML::Document doc("depth_maps");
    doc.root->setProperty("version", kVersion);
    if (!list.empty()) {
        XML::Node* blocks = doc.root->addChild("blocks");
        for (const auto& block : list) {
            const std::string block_path = block->path();
            if (block_path.empty()) continue;
            blocks->addChild("block")->setProperty("path", lexicalRelativePath(block_path, folder));
        }
    }
    if (const std::shared_ptr<MetaData> m = meta()) writeMetaForm(doc.root.get(), *m);
    if (!folder.empty()) createDirectory(folder);
    std::unique_ptr<ArchiveOutput> out = createArchive(target);
    out->writeEntry("doc.xml", doc.toString(), true);
    out->commit();
    setPath(target);
    setModified(false, 0);
}

void DepthMaps::store() {
    const std::shared_ptr<Frame> owner = frame();
    if (!owner) throw null_frame();
    saveAs(storeTarget(path(), *owner, "depth_maps", "depth maps"), ProgressCallback());
}

std::shared_ptr<DepthMaps> DepthMaps::copy(DepthMaps& source, const ProgressCallback& progress) {
    source.load();
    auto result = std::make_shared<DepthMaps>();
    result->copyMeta(source);
    const std::vector<std::shared_ptr<DepthMapsBlock>> list = source.loadedBlocks();
    const double n = static_cast<double>(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const ProgressAdaptor part(progress, i * 100.0 / n, (i + 1) * 100.0 / n);
        std::shared_ptr<DepthMapsBlock> block = list[i]->copy(part);
        if (!block) return nullptr;
        MutexLock lock(result->mutex());
        result->blocks_.push_back(block);
    }
    return result;
}

std::shared_ptr<DepthMaps> DepthMaps::copyToArchive(DepthMaps& source,
                                                    const std::string& target,
                                                    const ProgressCallback& progress) {
    if (target.empty()) return copy(source, progress);
    source.load();
    auto result = std::make_shared<DepthMaps>();
    result->copyMeta(source);
    const std::vector<std::shared_ptr<DepthMapsBlock>> list = source.loadedBlocks();
    std::vector<uint64_t> sizes;
    // In double: only proportions matter, and an empty total must not divide by zero.
    double total = 0;
    for (const auto& block : list) {
        sizes.push_back(block->dataSize());
        total += static_cast<double>(sizes.back());
    }
    const std::string folder = parentPath(target);
    TemporaryFiles written;
    std::vector<std::string> taken;
    double before = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const double size = static_cast<double>(sizes[i]);
        const double from = total > 0 ? before * 100.0 / total : i * 100.0 / list.size();
        const double to =
            total > 0 ? (before + size) * 100.0 / total : (i + 1) * 100.0 / list.size();
        before += size;
        // Only the file name is kept, so every copy lands in the new folder; names two source
        // blocks share (blocks from several folders) are made unique.
        std::string name = fileName(list[i]->path());
        std::string block_path = folder + "/" + name;
        if (name.empty() || name == "." || name == ".." ||
            std::find(taken.begin(), taken.end(), block_path) != taken.end() ||
            fileExists(block_path)) {
            block_path = freeBlockPath(folder, i, taken);
        }
        taken.push_back(block_path);
        written.add(block_path);
        std::shared_ptr<DepthMapsBlock> block =
            list[i]->copyToArchive(block_path, ProgressAdaptor(progress, from, to));
        if (!block) return nullptr;
        MutexLock lock(result->mutex());
        result->blocks_.push_back(block);
    }
    result->saveAs(target, ProgressCallback());
    written.clear();
    return result;
}

std::shared_ptr<Asset> DepthMaps::clone(const std::shared_ptr<Frame>& target,
                                        int key,
                                        const ProgressCallback& progress) {
    if (!target) throw null_frame();
    const std::shared_ptr<DepthMaps> result =
        copyIntoNewFolder(*this, *target, "depth_maps", "depth_maps.zip", progress, progress);
    if (!result) throw null_depth_maps();
    if (key == -1) {
        target->setActiveAsset(AssetType::DepthMaps, result);
    } else {
        target->setAsset(AssetType::DepthMaps, key, result);
    }
    progress.progress(100);
    return result;
}

// ---- previews and weights

typed_image<unsigned char> depthPreview(const float* samples,
                                        size_t width,
                                        size_t height,
                                        const ChannelLayout& layout) {
    if (samples == nullptr || width == 0 || height == 0) return typed_image<unsigned char>();
    if (layout.count != 1 && layout.count != 3) return typed_image<unsigned char>();
    const size_t n = width * height;
    float smallest = 0;
    float largest = 0;
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        const float v = samples[i];
        if (v == 0 || std::isnan(v)) continue;
        if (!any || v < smallest) smallest = v;
        if (!any || v > largest) largest = v;
        any = true;
    }
    const float eps = 1.1920929e-7f;
    float lo = 1.0f / std::max(largest, eps);
    float hi = 1.0f / std::max(smallest, eps);
    if (lo > hi) std::swap(lo, hi);
    const float range = hi - lo;

    typed_image<unsigned char> out(width, height, layout.count == 1 ? 1 : 3);
    if (layout.count == 3) out.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    for (size_t y = 0; y < height; ++y) {
        unsigned char* row = out.row(y);
        for (size_t x = 0; x < width; ++x) {
            const float v = samples[y * width + x];
            // One depth, or none at all, leaves no range: every sample with depth shows as near.
            // NaN samples have no depth either.
            double t = 0;
            const bool has_depth = v != 0 && !std::isnan(v);
            if (has_depth) {
                const float inv = 1.0f / std::max(v, eps);
                t = range > 0 ? (inv - lo) / range : 1.0;
                t = std::min(1.0, std::max(0.0, t));
            }
            if (layout.count == 1) {
                row[x] = has_depth ? static_cast<unsigned char>(t * 255.0) : 0;
            } else {
                unsigned char* p = row + 3 * x;
                if (!has_depth) {
                    p[0] = p[1] = p[2] = 0;
                    continue;
                }
                const vector3<unsigned char> c = rainbowColor(t, 128);
                p[0] = c.x();
                p[1] = c.y();
                p[2] = c.z();
            }
        }
    }
    return out;
}

typed_image<unsigned char> depthPreview(const typed_image<float>& depth,
                                        const ChannelLayout& layout) {
    if (depth.empty() || depth.channels != 1) return typed_image<unsigned char>();
    if (depth.stride == depth.width)
        return depthPreview(depth.data, depth.width, depth.height, layout);
    std::vector<float> packed(depth.width * depth.height);
    for (size_t y = 0; y < depth.height; ++y)
        std::copy(depth.row(y), depth.row(y) + depth.width, packed.begin() + y * depth.width);
    return depthPreview(packed.data(), depth.width, depth.height, layout);
}

typed_image<unsigned char> depthPreview(const std::string& encoded, const ChannelLayout& layout) {
    if (encoded.empty()) return typed_image<unsigned char>();
    return depthPreview(decodeImageF32(encoded), layout);
}

void depthWeights(const typed_image<float>& depth, float* weights, bool parallel) {
    if (depth.empty() || depth.width == 0 || depth.height == 0 || weights == nullptr) return;
    const size_t w = depth.width;
    const size_t h = depth.height;
    // Depth is the first channel of each pixel.
    const size_t step = static_cast<size_t>(std::max(depth.channels, 1));
    for (size_t y = 0; y < h; ++y) {
        const float* row = depth.row(y);
        for (size_t x = 0; x < w; ++x) weights[y * w + x] = row[x * step] == 0 ? 0.0f : 1000000.0f;
    }
    if (parallel) {
        squaredDistanceTransform(weights, w * sizeof(float), w, h);
    } else {
        squaredDistanceTransformSerial(weights, w * sizeof(float), w, h);
    }
    const double scale = 50.0 / static_cast<double>(w);
    for (size_t i = 0; i < w * h; ++i) {
        const double v = std::sqrt(static_cast<double>(weights[i])) * scale;
        weights[i] = static_cast<float>(std::min(1.0, std::max(1e-6, v)));
    }
}

}  // namespace quarvel
