#pragma once

#include "core/vector.h"
#include "image/formats/tiff_reader.h"
#include "image/meta_tag.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {

class any_image;

// One orthophoto block file of an orthomosaic: a zip archive whose "doc.xml" lists orthophotos
// (each an image of its own in the mosaic's projection, with a pyramid of levels) and whose other
// entries, stored without compression, are one colour TIFF and one mask TIFF per image and
// level. Readers never unpack the TIFFs: they seek to an entry's data inside the zip file and
// read tiles or strips from there, so any page of any image is two seeks away.
//
// Filled by one thread (load) before it is shared; readers belong to one thread each, and
// several readers may read one block file at once.
class OrthoimageBlock : public std::enable_shared_from_this<OrthoimageBlock> {
public:
    struct Image {
        int id = -1;
        double left = 0, top = 0, right = 0, bottom = 0;
        double center_x = 0, center_y = 0;
    };
    // Where an entry's local file header lies in the zip file, and its size; {0, 0} marks an
    // entry the document names but the archive lacks.
    struct File {
        uint64_t offset = 0;
        uint64_t size = 0;
    };

    // A TIFF of the block, positioned by image and level.
    class Reader {
    public:
        explicit Reader(std::shared_ptr<OrthoimageBlock> block);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        bool isOpen() const { return stream_.good(); }
        // Positions on the colour (or mask) TIFF of an image (index within the block) at a
        // level; false for an index or level outside the block, a missing entry, or an entry
        // that is compressed or carries a data descriptor.
        bool selectImage(int image, int level) { return select(image, level, 0); }
        bool selectMask(int image, int level) { return select(image, level, 1); }
        // The w x h region at (x, y) of the selected TIFF, into out (allocated to the page's
        // size, channel count and type). Only after a successful select.
        bool readRegion(int x, int y, int w, int h, any_image& out);
        // Header and placement of the selected TIFF: tie point and pixel scale of its GeoTIFF
        // tags, all 0 when it has none.
        const ImageInfo& info() const { return tiff_.info(); }
        vector2<double> minCorner() const;
        vector2<double> maxCorner() const;
        const std::shared_ptr<OrthoimageBlock>& block() const { return block_; }

    private:
        bool select(int image, int level, int which);

        std::shared_ptr<OrthoimageBlock> block_;
        std::ifstream stream_;
        ImageReaderTIFF tiff_;
        std::vector<unsigned char> scratch_;
    };

    // Reads the block document at path, replacing everything held. file_io_error "Can't open
    // archive: ..." / "Can't unpack file: doc.xml"; std::runtime_error "Invalid ortho image
    // block document", "Missing ortho image list", "Invalid ortho image level count", the XML
    // and version errors. After a failure the path is empty.
    void load(const std::string& path);
    // A reader on this block, its file opened; empty when the file cannot be opened. The block
    // must be owned by a shared pointer (std::bad_weak_ptr otherwise).
    std::shared_ptr<Reader> reader();

    const std::vector<Image>& images() const { return images_; }
    const std::vector<File>& files() const { return files_; }
    int levelCount() const { return level_count_; }
    const std::string& path() const { return path_; }

private:
    std::vector<Image> images_;
    std::vector<File> files_;  // 2 per image and level: colour, then mask
    int level_count_ = 0;
    std::string path_;
};

// The orthophoto blocks of one orthomosaic, in order, seen as one list of images: an image's
// global index is its position in the blocks' image lists joined.
class OrthoimageStore : public std::enable_shared_from_this<OrthoimageStore> {
public:
    using Image = OrthoimageBlock::Image;

    // Keeps the block reader of the last block used and opens another file only when the
    // selected image lies in another block.
    class Reader {
    public:
        explicit Reader(std::shared_ptr<OrthoimageStore> store) : store_(std::move(store)) {}
        bool selectImage(int index, int level) { return select(index, level, false); }
        bool selectMask(int index, int level) { return select(index, level, true); }
        // The accessors below need a successful select first.
        bool readRegion(int x, int y, int w, int h, any_image& out) {
            return current_->readRegion(x, y, w, h, out);
        }
        int width() const { return static_cast<int>(current_->info().width); }
        int height() const { return static_cast<int>(current_->info().height); }
        int channels() const { return current_->info().channels; }
        vector2<double> minCorner() const { return current_->minCorner(); }
        vector2<double> maxCorner() const { return current_->maxCorner(); }
        const MetadataMap& metaTags() const { return current_->info().metadata; }
        // The block reader in use; empty before the first successful select.
        const std::shared_ptr<OrthoimageBlock::Reader>& current() const { return current_; }

    private:
        bool select(int index, int level, bool mask);

        std::shared_ptr<OrthoimageBlock::Reader> current_;
        std::shared_ptr<OrthoimageStore> store_;
    };

    void addBlock(std::shared_ptr<OrthoimageBlock> block) { blocks_.push_back(std::move(block)); }
    const std::vector<std::shared_ptr<OrthoimageBlock>>& blocks() const { return blocks_; }
    std::vector<Image> images() const;
    // std::bad_weak_ptr when the store is not owned by a shared pointer.
    std::shared_ptr<Reader> reader() { return std::make_shared<Reader>(shared_from_this()); }

private:
    std::vector<std::shared_ptr<OrthoimageBlock>> blocks_;
};

}  // namespace quarvel
