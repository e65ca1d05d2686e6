#include "document/raster/orthoimage_block.h"

#include "core/exceptions.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "document/archive.h"
#include "document/document_forms.h"
#include "document/raster/tile_file.h"
#include "image/typed_image.h"

#include <stdexcept>

namespace quarvel {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50u;
constexpr size_t kLocalHeaderSize = 30;
// More pyramid levels than any raster can have; a larger count sizes no table.
constexpr int kMaxLevelCount = 64;

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

double childNumber(const XML::Node& parent, const char* name) {
    const XML::Node* child = parent.findChild(name);
    return child ? Variant(child->value).toDouble() : 0.0;
}

}  // namespace

void OrthoimageBlock::load(const std::string& path) {
    images_.clear();
    files_.clear();
    path_.clear();
    level_count_ = 0;
    std::unique_ptr<ArchiveInput> archive = openArchive(path);
    XML::Document doc;
    const XML::Node* root = &readProductDocument(
        doc, archive->readEntry("doc.xml"), "orthomosaic", "Invalid ortho image block document");
    const XML::Node* list = root->findChild("images");
    if (list == nullptr) throw std::runtime_error("Missing ortho image list");
    const int levels = list->property("level_count", Variant(0)).toInt();
    if (levels < 0 || levels > kMaxLevelCount)
        throw std::runtime_error("Invalid ortho image level count");
    level_count_ = levels;

    for (const XML::Node* node : list->children("image")) {
        Image image;
        image.id = node->property("id", Variant(-1)).toInt();
        const XML::Node* extent = nullptr;
        const XML::Node* center = nullptr;
        const XML::Node* pyramid = nullptr;
        // The last of each wins.
        for (const auto& child : node->childNodes) {
            if (child->name == "extent") extent = child.get();
            if (child->name == "center") center = child.get();
            if (child->name == "pyramid") pyramid = child.get();
        }
        if (extent) {
            image.left = childNumber(*extent, "left");
            image.top = childNumber(*extent, "top");
            image.right = childNumber(*extent, "right");
            image.bottom = childNumber(*extent, "bottom");
        }
        if (center) {
            image.center_x = childNumber(*center, "x");
            image.center_y = childNumber(*center, "y");
        }
        std::vector<File> entries(2 * static_cast<size_t>(levels));
        if (pyramid) {
            for (const XML::Node* level : pyramid->children("level")) {
                const int index = level->property("index", Variant(-1)).toInt();
                if (index < 0 || index >= levels) continue;
                File colour, mask;
                if (!archive->entryLocation(
                        level->property("path", std::string()), colour.size, colour.offset) ||
                    !archive->entryLocation(
                        level->property("mask", std::string()), mask.size, mask.offset))
                    continue;
                entries[2 * index] = colour;
                entries[2 * index + 1] = mask;
            }
        }
        images_.push_back(image);
        files_.insert(files_.end(), entries.begin(), entries.end());
    }
    path_ = path;
}

std::shared_ptr<OrthoimageBlock::Reader> OrthoimageBlock::reader() {
    auto result = std::make_shared<Reader>(shared_from_this());
    if (!result->isOpen()) return nullptr;
    return result;
}

OrthoimageBlock::Reader::Reader(std::shared_ptr<OrthoimageBlock> block)
    : block_(std::move(block)), stream_(block_->path(), std::ios::in | std::ios::binary) {}

OrthoimageBlock::Reader::~Reader() {
    tiff_.close();
}

bool OrthoimageBlock::Reader::select(int image, int level, int which) {
    const int levels = block_->levelCount();
    if (image < 0 || level < 0 || level >= levels) return false;
    const uint64_t e = 2 * (uint64_t(image) * uint64_t(levels) + uint64_t(level)) + which;
    if (e >= block_->files().size()) return false;
    const File& file = block_->files()[e];
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(file.offset));
    unsigned char header[kLocalHeaderSize];
    stream_.read(reinterpret_cast<char*>(header), kLocalHeaderSize);
    if (!stream_.good() || le32(header) != kLocalHeaderSignature) return false;
    // Only stored entries without a trailing data descriptor can be read in place.
    if ((le16(header + 6) & 0x8) != 0 || le16(header + 8) != 0) return false;
    const uint32_t size = le32(header + 22);
    if (size != 0xFFFFFFFFu && size != file.size) return false;
    const uint64_t data = file.offset + kLocalHeaderSize + le16(header + 26) + le16(header + 28);
    stream_.seekg(static_cast<std::streamoff>(data));
    if (!stream_.good()) return false;
    // The TIFF's offsets count from the entry's first byte, where the stream now stands.
    return tiff_.open(stream_, MetadataMap());
}

bool OrthoimageBlock::Reader::readRegion(int x, int y, int w, int h, any_image& out) {
    const ImageInfo& header = tiff_.info();
    if (x < 0 || y < 0 || w < 0 || h < 0) return false;
    out.allocate(static_cast<size_t>(w), static_cast<size_t>(h), header.channels, header.data_type);
    out.setZero();
    readPageRegion(tiff_,
                   block_->path(),
                   static_cast<uint64_t>(x),
                   static_cast<uint64_t>(y),
                   static_cast<uint64_t>(w),
                   static_cast<uint64_t>(h),
                   out.data,
                   out.stride,
                   scratch_);
    return true;
}

vector2<double> OrthoimageBlock::Reader::minCorner() const {
    const MetadataMap& tags = tiff_.info().metadata;
    const auto tie = tags.find(MetaTag::ModelTiepointTag);
    const auto scale = tags.find(MetaTag::ModelPixelScaleTag);
    if (tie == tags.end() || scale == tags.end()) return vector2<double>(0, 0);
    const std::vector<double> t = tie->second.toDoubleVector();
    if (t.size() < 6) return vector2<double>(0, 0);
    return vector2<double>(t[3], t[4]);
}

vector2<double> OrthoimageBlock::Reader::maxCorner() const {
    const MetadataMap& tags = tiff_.info().metadata;
    const auto tie = tags.find(MetaTag::ModelTiepointTag);
    const auto scale = tags.find(MetaTag::ModelPixelScaleTag);
    if (tie == tags.end() || scale == tags.end()) return vector2<double>(0, 0);
    const std::vector<double> t = tie->second.toDoubleVector();
    const std::vector<double> s = scale->second.toDoubleVector();
    if (t.size() < 6 || s.size() < 2) return vector2<double>(0, 0);
    const ImageInfo& header = tiff_.info();
    return vector2<double>(t[3] + static_cast<double>(header.width) * s[0],
                           t[4] - static_cast<double>(header.height) * s[1]);
}

std::vector<OrthoimageStore::Image> OrthoimageStore::images() const {
    std::vector<Image> all;
    for (const auto& block : blocks_)
        all.insert(all.end(), block->images().begin(), block->images().end());
    return all;
}

bool OrthoimageStore::Reader::select(int index, int level, bool mask) {
    if (index < 0) return false;
    for (const auto& block : store_->blocks()) {
        const int count = static_cast<int>(block->images().size());
        if (index >= count) {
            index -= count;
            continue;
        }
        if (!current_ || current_->block() != block) {
            current_ = block->reader();
            if (!current_) return false;
        }
        return mask ? current_->selectMask(index, level) : current_->selectImage(index, level);
    }
    return false;
}

}  // namespace quarvel
