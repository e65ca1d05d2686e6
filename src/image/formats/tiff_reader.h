#pragma once

#include "image/formats/image_reader.h"

#include <memory>

namespace quarvel {

// TIFF images on libtiff, read through the caller's stream: every integer and floating sample
// format the image types hold, 1- to 16-bit integer depths (low depths widened), palette,
// planar and tiled layouts, JPEG-compressed YCbCr as RGB, multi-page files (one directory per
// image) and DNG raw photos developed to 16-bit sRGB. Each selected directory fills the
// metadata with its TIFF, EXIF and GPS tags. One thread at a time.
class ImageReaderTIFF : public ImageReader {
public:
    ImageReaderTIFF();
    ~ImageReaderTIFF() override;

    bool open(std::istream& stream, const MetadataMap& options) override;
    bool close() override;
    int currentImage() const override;
    bool selectImage(int index) override;
    bool readScanline(int row, void* buffer) override;
    bool readTile(int x, int y, void* buffer) override;

private:
    bool readDirectory();
    bool developRaw();

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quarvel
