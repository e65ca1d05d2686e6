#pragma once

#include "image/formats/image_reader.h"
#include "image/formats/image_writer.h"

#include <memory>

namespace quarvel {

// PNG images on libpng: palette, low bit depths and transparency expand to 8-bit gray, gray and
// alpha, RGB or RGBA; 16-bit samples come in host byte order; an eXIf chunk fills the metadata.
// The whole image is decoded at the first row request, so rows come in any order and interlaced
// files work. Headers that claim more pixels than the compressed data can hold are refused.
class ImageReaderPNG : public ImageReader {
public:
    ImageReaderPNG();
    ~ImageReaderPNG() override;

    bool open(std::istream& stream, const MetadataMap& options) override;
    bool close() override;
    int currentImage() const override;
    bool readScanline(int row, void* buffer) override;
    bool readTile(int x, int y, void* buffer) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Writes 8-bit images from 8-bit data and 16-bit images from every wider or floating type;
// the metadata go into an eXIf chunk. Rows come in order; close fails when rows are missing.
class ImageWriterPNG : public ImageWriter {
public:
    ImageWriterPNG();
    ~ImageWriterPNG() override;

    bool open(std::ostream& stream, const ImageInfo& header) override;
    bool close() override;
    bool writeScanline(int row, const void* data) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quarvel
