#pragma once

#include "image/formats/image_reader.h"
#include "image/formats/image_writer.h"

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quarvel {

// The image file format codes. The numbers are stored in task parameters and texture format
// lists, so they never change.
enum ImageFormat : int {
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

// The extension written for a format (".jpg", ".tif", ...); empty for 0, 6, 9 and unknown codes.
std::string imageFormatExtension(int format);
// The format of a file name's extension, compared without regard to ASCII case; 0 when unknown.
// Anything ending in ".bz2" is 9, whatever precedes it.
int imageFormatFromFileName(const std::string& file_name);
// The format named by the first 16 bytes of the stream, which are consumed; 0 when unknown or
// when fewer than 16 bytes are left.
int detectImageFormat(std::istream& stream);

// The reader or writer of a format code; null when the format has none here.
std::unique_ptr<ImageReader> createImageReader(int format);
std::unique_ptr<ImageWriter> createImageWriter(int format);

// Whole-image reading from the stream's current position. format 0 detects the format; a
// layout with a count of 0 or less and a data type of 0 keep the file's own. The empty image
// stands for a file that cannot be read; info receives the header as stored in the file.
// Exceptions come only from the stream, from allocation and from the bzip2 set-up.
any_image readImageWithInfo(std::istream& stream,
                            int format,
                            const ChannelLayout& layout,
                            int data_type,
                            int image_index,
                            const MetadataMap& options,
                            ImageInfo& info,
                            const ImageProgress& progress);
any_image readImage(std::istream& stream,
                    int format,
                    const ChannelLayout& layout,
                    int data_type,
                    int image_index,
                    const MetadataMap& options,
                    const ImageProgress& progress);
[[nodiscard]] bool readImageInfo(std::istream& stream,
                                 int format,
                                 int image_index,
                                 ImageInfo& info);
[[nodiscard]] bool readImageSize(std::istream& stream,
                                 int format,
                                 uint64_t& width,
                                 uint64_t& height);
// The headers of all images of the file in index order; true when at least one was found.
[[nodiscard]] bool readAllImageInfos(std::istream& stream,
                                     int format,
                                     std::vector<ImageInfo>& infos);

// Writes the whole image with its metadata in the format; false when the format has no writer
// or writing fails.
[[nodiscard]] bool writeImage(std::ostream& stream,
                              int format,
                              const any_image& image,
                              const MetadataMap& metadata);
// Writes the image to the UTF-8 path in the format its name gives. The file is written beside
// the target under a temporary name and moved over the target only when writing and closing
// succeeded, so a failure leaves any earlier file untouched. False, touching no file, for an
// image without pixels or a name without a writer; false when the format refuses the image;
// file_io_error when the file system fails.
[[nodiscard]] bool saveImage(const std::string& path,
                             const any_image& image,
                             const MetadataMap& metadata);
// Reads an image file by UTF-8 path; file_io_error with the path when the file cannot be opened
// or holds no image this system can read.
any_image loadImage(const std::string& path,
                    const ChannelLayout& layout,
                    int data_type,
                    ImageInfo& info);

}  // namespace quarvel
