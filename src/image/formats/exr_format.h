#pragma once

#include "image/formats/image_reader.h"
#include "image/formats/image_writer.h"

#include <memory>

namespace quarvel {

// OpenEXR images: scanline files by rows, tiled files by tiles, mip-map levels as images. The
// named channels become interleaved channels in the order R, G, B, A, Z, then the others by
// name; all-half files read as float16, all-uint as uint32, anything else as float32. Decoding
// runs on OpenEXR's global thread pool; the reader itself serves one thread.
class ImageReaderEXR : public ImageReader {
public:
    ImageReaderEXR();
    ~ImageReaderEXR() override;

    bool open(std::istream& stream, const MetadataMap& options) override;
    bool close() override;
    int currentImage() const override;
    bool selectImage(int level) override;
    bool readScanline(int row, void* buffer) override;
    bool readTile(int x, int y, void* buffer) override;
    bool readRows(void* destination, size_t stride, const ImageProgress& progress) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Writes scanline OpenEXR files of half, uint or float channels named from the roles (R, G, B,
// A, Z; "unknown <i>" otherwise) with the compression named by MetaTag::Compression (ZIP when
// absent or unknown). close fails when rows are missing or the stream failed.
class ImageWriterEXR : public ImageWriter {
public:
    ImageWriterEXR();
    ~ImageWriterEXR() override;

    bool open(std::ostream& stream, const ImageInfo& header) override;
    bool close() override;
    bool writeScanline(int row, const void* data) override;
    bool writeRows(const void* source, size_t stride, const ImageProgress& progress) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quarvel
