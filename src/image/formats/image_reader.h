#pragma once

#include "image/channel_layout.h"
#include "image/meta_tag.h"
#include "image/typed_image.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>

namespace quarvel {

// Progress of image reads and writes: percentages from 0 to 100; an empty function means no
// reports.
using ImageProgress = std::function<void(double)>;

// The header of one image in a file: size, channel layout, sample type, tiling and metadata.
// A plain value; readers fill it when an image is selected, writers take it in open.
struct ImageInfo {
    uint64_t width = 0;
    uint64_t height = 0;
    int channels = 0;
    int data_type = 0;
    int tile_width = 0;  // 0 when the image is stored in rows
    int tile_height = 0;
    ChannelRoles roles;
    MetadataMap metadata;

    // Takes the layout's count and roles (roles outside the count become -1); returns true.
    bool setChannelLayout(const ChannelLayout& layout);
    ChannelLayout channelLayout() const;
    // Bytes of one sample, one pixel and one row of this header's format (0 for bad types).
    size_t sampleSize() const;
    size_t pixelSize() const;
    size_t rowSize() const;
    bool isTiled() const { return tile_width != 0 && tile_height != 0; }
};

// The reading half of one image format. open binds the caller's stream (which must outlive the
// reader) and selects image 0; rows or tiles come out in the header's own layout and type;
// readImage converts to whatever the destination image holds. Failures are reported as false;
// only stream errors, allocation and unknown data types throw. One thread at a time.
class ImageReader {
public:
    virtual ~ImageReader() = default;

    virtual bool open(std::istream& stream, const MetadataMap& options) = 0;
    virtual bool close() = 0;
    virtual int currentImage() const { return 0; }
    // The base accepts only the current index, which is right for single-image formats.
    virtual bool selectImage(int index) { return index == currentImage(); }
    // One row of the header's format, top row 0.
    virtual bool readScanline(int row, void* buffer) = 0;
    // The tile whose top-left pixel is (x, y); rows of tile_width pixels packed.
    virtual bool readTile(int x, int y, void* buffer) = 0;
    // Every row of the header's format, unconverted, at the given byte stride.
    virtual bool readRows(void* destination, size_t stride, const ImageProgress& progress);
    // The whole image converted into destination, which the caller allocated with the file's
    // width and height; the offsets are ignored.
    virtual bool readImage(int x, int y, any_image& destination, const ImageProgress& progress);

    const ImageInfo& info() const { return info_; }
    // Replaces the header's roles when the layout's count equals the header's channel count.
    void setChannelRoles(const ChannelLayout& layout);

protected:
    ImageInfo info_;
};

}  // namespace quarvel
