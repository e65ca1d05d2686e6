#pragma once

#include "image/formats/image_reader.h"

#include <memory>

namespace quarvel {

// Canon CR2 raw photos, parsed without libtiff and developed to 16-bit sRGB of the sensor's image
// area: white balance, demosaicing, the model's colour matrix, exposure 1.5 and the sRGB curve.
// The whole image is developed at the first row request and served from memory. Every offset,
// count and border read from the file is checked against the file and the sensor first.
class ImageReaderCR2 : public ImageReader {
public:
    ImageReaderCR2();
    ~ImageReaderCR2() override;

    bool open(std::istream& stream, const MetadataMap& options) override;
    bool close() override;
    bool readScanline(int row, void* buffer) override;
    bool readTile(int x, int y, void* buffer) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quarvel
