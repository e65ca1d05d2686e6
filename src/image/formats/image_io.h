#pragma once

#include "image/channel_layout.h"
#include "image/meta_tag.h"
#include "image/typed_image.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <vector>

namespace quarvel {

// Image file format codes; task parameters and texture format lists store these numbers.
enum ImageFormat : int32_t {
    ImageFormatUnknown = 0,
    ImageFormatJPEG = 1,
    ImageFormatTIFF = 2,
    ImageFormatPNG = 3,
    ImageFormatBMP = 4,
    ImageFormatEXR = 5,
    ImageFormatPNM = 6,
    ImageFormatSGI = 7,
    ImageFormatCR2 = 8,
    ImageFormatBZ2 = 9,
    ImageFormatSEQ = 10,
    ImageFormatBIL = 11,
    ImageFormatASC = 12,
    ImageFormatXYZ = 13,
    ImageFormatARA = 14,
    ImageFormatTGA = 15,
    ImageFormatDDS = 16,
    ImageFormatJP2 = 17,
};

// Header of one image of a file, as stored.
struct ImageInfo {
    size_t width = 0;
    size_t height = 0;
    int channels = 0;
    int dataType = kDataTypeUndefined;
    size_t tileWidth = 0;
    size_t tileHeight = 0;
    ChannelRoles roles;
    MetadataMap metadata;
};

using ImageProgress = std::function<void(double)>;

// Writes the whole image with its metadata. False for an image without pixels, a format without
// writer, or a failed write; stream exceptions pass through. Only TIFF has a writer so far.
bool writeImage(std::ostream& stream,
                int format,
                const any_image& image,
                const MetadataMap& metadata);

// Reads image `index` of the stream converted (with rescaling) to the layout (count 0 or less:
// the file's own) and data type (0: the file's own). The empty image when the format has no
// reader or the data cannot be read; allocation and stream exceptions pass through.
any_image readImage(std::istream& stream,
                    int format,
                    const ChannelLayout& layout,
                    int data_type,
                    int index,
                    const MetadataMap& options,
                    const ImageProgress& progress);

// Headers of all images of the stream in index order, replacing the vector's content; true when
// at least one was found (the vector is left as it was otherwise).
bool readAllImageInfos(std::istream& stream, int format, std::vector<ImageInfo>& infos);

}  // namespace quarvel
