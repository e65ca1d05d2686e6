#pragma once

#include "image/formats/codec_stream.h"
#include "image/formats/image_io.h"

#include <tiffio.h>

#include <ostream>

namespace quarvel {

// Writes one image as a TIFF on a caller's stream: directory tags from the header's metadata
// (GeoTIFF tags included), strips of 32 rows or tiles of the metadata's tile size (keys 21, 22),
// LZW compression unless key 5 names another code. int64 and uint64 samples are refused. Owns
// its libtiff handle; one thread at a time.
class ImageWriterTIFF {
public:
    ImageWriterTIFF() = default;
    ~ImageWriterTIFF();
    ImageWriterTIFF(const ImageWriterTIFF&) = delete;
    ImageWriterTIFF& operator=(const ImageWriterTIFF&) = delete;

    // Writes the header; the header's tile size tells the caller whether tiles are expected.
    bool open(std::ostream& stream, const ImageInfo& header);
    bool writeScanline(size_t row, const void* data);
    bool writeTile(size_t x, size_t y, const void* data);
    // Writes the directory and closes the file; the stream stays open.
    bool close();

    // Rows or tiles of a whole image of the header's size, channels and data type.
    bool writeImage(const any_image& image);

    const ImageInfo& header() const { return header_; }

private:
    ImageInfo header_;
    CodecStream stream_;
    TIFF* tif_ = nullptr;
};

// Reads the images of a TIFF stream (one per directory), with their directory tags.
class ImageReaderTIFF {
public:
    ImageReaderTIFF() = default;
    ~ImageReaderTIFF();
    ImageReaderTIFF(const ImageReaderTIFF&) = delete;
    ImageReaderTIFF& operator=(const ImageReaderTIFF&) = delete;

    bool open(std::istream& stream);
    // Selects directory `index`; false when there is none or its layout cannot be read.
    bool selectImage(int index);
    const ImageInfo& info() const { return info_; }
    // Decodes the selected image into an image of its size, channels and data type.
    bool readImage(any_image& image);
    void close();

private:
    ImageInfo info_;
    CodecStream stream_;
    TIFF* tif_ = nullptr;
    bool planar_separate_ = false;
};

}  // namespace quarvel
