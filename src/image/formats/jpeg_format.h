#pragma once

#include "image/formats/image_reader.h"
#include "image/formats/image_writer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quarvel {

// JPEG photos on libjpeg-turbo: baseline and progressive files, one picture of a multi-picture
// (MPO) file at a time, decoded row by row to 8-bit gray, RGB or unconverted four-channel data.
// The Exif and XMP APP1 markers and the MPF APP2 index fill the header's metadata. Read options:
// MetaTag::ReadGray (non-zero: one gray channel) and MetaTag::ReadScale (8: one eighth of the
// size, fast). Files whose header claims far more pixels than the data could code are refused
// before the library allocates for them.
class ImageReaderJPEG : public ImageReader {
public:
    // One picture of a multi-picture file, as its MP entry stores it; offset 0 for the first
    // picture, else relative to the MP endian field of the first picture's MPF marker.
    struct MPOImageEntry {
        uint32_t attribute = 0;
        uint32_t size = 0;
        uint32_t offset = 0;
        uint16_t dependent_image1 = 0;
        uint16_t dependent_image2 = 0;
    };

    ImageReaderJPEG();
    ~ImageReaderJPEG() override;

    bool open(std::istream& stream, const MetadataMap& options) override;
    bool close() override;
    int currentImage() const override;
    bool selectImage(int index) override;
    // Rows come in order, each once.
    bool readScanline(int row, void* buffer) override;
    bool readTile(int x, int y, void* buffer) override;
    // Rows in batches, which spares the library a copy of every row of subsampled colour.
    bool readRows(void* destination, size_t stride, const ImageProgress& progress) override;

    const std::vector<MPOImageEntry>& pictures() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Writes 8-bit gray or RGB JPEG files (open rewrites the header to one of them) with the
// quality of MetaTag::Quality (90 when absent), an Exif APP1 from the metadata and an XMP APP1
// from MetaTag::XMLPacket. close completes missing rows with black, so the file is always valid.
class ImageWriterJPEG : public ImageWriter {
public:
    ImageWriterJPEG();
    ~ImageWriterJPEG() override;

    bool open(std::ostream& stream, const ImageInfo& header) override;
    bool close() override;
    bool writeScanline(int row, const void* data) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quarvel
