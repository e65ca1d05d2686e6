#pragma once

#include "image/formats/image_reader.h"

#include <ostream>

namespace quarvel {

// The writing half of one image format. open takes the requested header and rewrites it to the
// form the format stores (the caller reads it back through info()); rows or tiles then go in
// that form, and writeImage converts a whole image into it. Several formats finish the file only
// in close, which their destructors call. One thread at a time; the stream outlives the writer.
class ImageWriter {
public:
    virtual ~ImageWriter() = default;

    virtual bool open(std::ostream& stream, const ImageInfo& header) = 0;
    virtual bool close() = 0;
    virtual bool writeScanline(int row, const void* data) = 0;
    virtual bool writeTile(int x, int y, const void* data);
    virtual bool writeRows(const void* source, size_t stride, const ImageProgress& progress);
    // Converts and writes the whole image with its top-left pixel at column x, row y.
    virtual bool writeImage(int x, int y, const any_image& image, const ImageProgress& progress);

    const ImageInfo& info() const { return info_; }

protected:
    ImageInfo info_;
};

}  // namespace quarvel
