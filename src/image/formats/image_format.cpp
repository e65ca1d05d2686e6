#include "image/formats/image_format.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/memory_info.h"
#include "core/utf8_fstream.h"
#include "image/formats/bz2_stream.h"
#include "image/formats/cr2_reader.h"
#include "image/formats/detail/memory_stream.h"
#include "image/formats/exr_format.h"
#include "image/formats/jpeg_format.h"
#include "image/formats/png_format.h"
#include "image/formats/tiff_reader.h"
#include "image/formats/tiff_writer.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace quarvel {

namespace {

struct FormatRow {
    int code;
    const char* written;
};

constexpr FormatRow kWrittenExtensions[] = {
    {ImageFormatJPEG, ".jpg"},
    {ImageFormatTIFF, ".tif"},
    {ImageFormatPNG, ".png"},
    {ImageFormatBMP, ".bmp"},
    {ImageFormatEXR, ".exr"},
    {ImageFormatSGI, ".sgi"},
    {ImageFormatCR2, ".cr2"},
    {ImageFormatSEQ, ".seq"},
    {ImageFormatBIL, ".bil"},
    {ImageFormatASC, ".asc"},
    {ImageFormatXYZ, ".xyz"},
    {ImageFormatARA, ".ara"},
    {ImageFormatTGA, ".tga"},
    {ImageFormatDDS, ".dds"},
    {ImageFormatJP2, ".jp2"},
};

struct ExtensionRow {
    const char* extension;
    int code;
};

constexpr ExtensionRow kRecognisedExtensions[] = {
    {".jpg", ImageFormatJPEG},  {".jpeg", ImageFormatJPEG}, {".tif", ImageFormatTIFF},
    {".tiff", ImageFormatTIFF}, {".png", ImageFormatPNG},   {".bmp", ImageFormatBMP},
    {".exr", ImageFormatEXR},   {".pgm", ImageFormatPNM},   {".ppm", ImageFormatPNM},
    {".pfm", ImageFormatPNM},   {".sgi", ImageFormatSGI},   {".cr2", ImageFormatCR2},
    {".bz2", ImageFormatBZ2},   {".seq", ImageFormatSEQ},   {".bil", ImageFormatBIL},
    {".asc", ImageFormatASC},   {".xyz", ImageFormatXYZ},   {".ara", ImageFormatARA},
    {".tga", ImageFormatTGA},   {".dds", ImageFormatDDS},   {".jp2", ImageFormatJP2},
};

// Larger than any file holds for its own image; a bzip2 file is never unpacked beyond it.
uint64_t decompressionLimit() {
    return totalMemory() / 2;
}

// The whole decompressed content of the bzip2 stream at the stream's position; false when it
// would exceed the limit.
bool decompressBz2(std::istream& stream, std::string& bytes) {
    ibz2stream unpacked(stream.rdbuf());
    const uint64_t limit = decompressionLimit();
    char block[65536];
    bytes.clear();
    while (unpacked.read(block, sizeof block) || unpacked.gcount() > 0) {
        const auto got = static_cast<uint64_t>(unpacked.gcount());
        if (bytes.size() + got > limit) return false;
        bytes.append(block, static_cast<size_t>(got));
    }
    return true;
}

// Detects the format at the stream's position and returns there; 0 when detection fails.
int detectAndRewind(std::istream& stream) {
    const std::streampos here = stream.tellg();
    const int format = detectImageFormat(stream);
    stream.clear();
    stream.seekg(here);
    if (stream.fail()) return ImageFormatUnknown;
    return format;
}

// Resolves format 0 and unwraps bzip2: holder receives the decompressed bytes when needed and
// the returned stream is the one to read. Null when nothing readable is there; a bzip2 file
// inside a bzip2 file is refused.
std::istream* resolveStream(std::istream& stream,
                            int& format,
                            std::unique_ptr<detail::MemoryInputStream>& holder) {
    if (format == ImageFormatUnknown) format = detectAndRewind(stream);
    if (format != ImageFormatBZ2) return &stream;
    std::string bytes;
    if (!decompressBz2(stream, bytes)) return nullptr;
    holder = std::make_unique<detail::MemoryInputStream>(std::move(bytes));
    format = detectAndRewind(*holder);
    if (format == ImageFormatBZ2 || format == ImageFormatUnknown) return nullptr;
    return holder.get();
}

bool sizeFitsMemory(uint64_t width, uint64_t height, int channels, int data_type) {
    const uint64_t sample = dataTypeSize(data_type);
    if (sample == 0 || channels <= 0) return false;
    const uint64_t limit = totalMemory();
    uint64_t bytes = sample * static_cast<uint64_t>(channels);
    for (uint64_t factor : {width, height}) {
        if (factor != 0 && bytes > std::numeric_limits<uint64_t>::max() / factor) return false;
        bytes *= factor;
    }
    return bytes <= limit;
}

}  // namespace

std::string imageFormatExtension(int format) {
    for (const FormatRow& row : kWrittenExtensions) {
        if (row.code == format) return row.written;
    }
    return std::string();
}

int imageFormatFromFileName(const std::string& file_name) {
    const size_t dot = file_name.rfind('.');
    const std::string extension =
        asciiToLower(dot == std::string::npos ? file_name : file_name.substr(dot));
    for (const ExtensionRow& row : kRecognisedExtensions) {
        if (extension == row.extension) return row.code;
    }
    return ImageFormatUnknown;
}

int detectImageFormat(std::istream& stream) {
    if (stream.bad()) return ImageFormatUnknown;
    unsigned char b[16];
    stream.read(reinterpret_cast<char*>(b), sizeof b);
    if (stream.fail() || stream.bad()) return ImageFormatUnknown;
    switch (b[0]) {
        case 0xFF:
            return b[1] == 0xD8 ? ImageFormatJPEG : ImageFormatUnknown;
        case 0x49:
        case 0x4D:
            if (b[1] != b[0]) return ImageFormatUnknown;
            return b[8] == 0x43 && b[9] == 0x52 && b[10] == 0x02 && b[11] == 0x00 ? ImageFormatCR2
                                                                                  : ImageFormatTIFF;
        case 0x89:
            return b[1] == 0x50 ? ImageFormatPNG : ImageFormatUnknown;
        case 0x42:
            if (b[1] == 0x4D) return ImageFormatBMP;
            return b[1] == 0x5A ? ImageFormatBZ2 : ImageFormatUnknown;
        case 0x76:
            return b[1] == 0x2F ? ImageFormatEXR : ImageFormatUnknown;
        case 0x50:
            return b[1] == '5' || b[1] == '6' || b[1] == 'f' ? ImageFormatPNM : ImageFormatUnknown;
        case 0x01:
            return b[1] == 0xDA ? ImageFormatSGI : ImageFormatUnknown;
        case 0xED:
            return b[1] == 0xFE ? ImageFormatSEQ : ImageFormatUnknown;
        case 0x53:
            return b[1] == 0x73 ? ImageFormatARA : ImageFormatUnknown;
        case 0x00:
            if (b[1] == 0x00 && b[2] == 0x02) return ImageFormatTGA;
            if (b[1] == 0x00 && b[2] == 0x00 && b[3] == 0x0C) return ImageFormatJP2;
            return ImageFormatUnknown;
        case 0x44:
            return b[1] == 0x44 && b[2] == 0x53 ? ImageFormatDDS : ImageFormatUnknown;
        default:
            return ImageFormatUnknown;
    }
}

std::unique_ptr<ImageReader> createImageReader(int format) {
    switch (format) {
        case ImageFormatJPEG:
            return std::make_unique<ImageReaderJPEG>();
        case ImageFormatTIFF:
            return std::make_unique<ImageReaderTIFF>();
        case ImageFormatPNG:
            return std::make_unique<ImageReaderPNG>();
        case ImageFormatEXR:
            return std::make_unique<ImageReaderEXR>();
        case ImageFormatCR2:
            return std::make_unique<ImageReaderCR2>();
        default:
            return nullptr;
    }
}

std::unique_ptr<ImageWriter> createImageWriter(int format) {
    switch (format) {
        case ImageFormatJPEG:
            return std::make_unique<ImageWriterJPEG>();
        case ImageFormatTIFF:
            return std::make_unique<ImageWriterTIFF>();
        case ImageFormatPNG:
            return std::make_unique<ImageWriterPNG>();
        case ImageFormatEXR:
            return std::make_unique<ImageWriterEXR>();
        default:
            return nullptr;
    }
}

any_image readImageWithInfo(std::istream& stream,
                            int format,
                            const ChannelLayout& layout,
                            int data_type,
                            int image_index,
                            const MetadataMap& options,
                            ImageInfo& info,
                            const ImageProgress& progress) {
    std::unique_ptr<detail::MemoryInputStream> unpacked;
    std::istream* source = resolveStream(stream, format, unpacked);
    if (source == nullptr) return any_image();
    std::unique_ptr<ImageReader> reader = createImageReader(format);
    if (!reader) return any_image();
    if (!reader->open(*source, options) || !reader->selectImage(image_index)) return any_image();
    if (data_type == 0) data_type = reader->info().data_type;
    info = reader->info();

    ChannelLayout target = layout.count > 0 ? layout : reader->info().channelLayout();
    ChannelLayout file_layout = reader->info().channelLayout();
    if (target.isValidIndex(target.roles.alpha) &&
        !file_layout.isValidIndex(file_layout.roles.alpha)) {
        const ChannelRoles& r = file_layout.roles;
        for (int c = 0; c < file_layout.count; ++c) {
            if (c != r.red && c != r.green && c != r.blue && c != r.nir && c != r.gray &&
                c != r.depth) {
                target.sources.alpha = c;
                break;
            }
        }
    }
    file_layout.applySourceSelection(target.sources);
    reader->setChannelRoles(file_layout);

    const ImageInfo& header = reader->info();
    if (!sizeFitsMemory(header.width, header.height, target.count, data_type)) return any_image();
    any_image result;
    result.allocate(header.width, header.height, target.count, data_type);
    result.setChannelLayout(target);
    if (!reader->readImage(0, 0, result, progress)) return any_image();
    return result;
}

any_image readImage(std::istream& stream,
                    int format,
                    const ChannelLayout& layout,
                    int data_type,
                    int image_index,
                    const MetadataMap& options,
                    const ImageProgress& progress) {
    ImageInfo info;
    return readImageWithInfo(
        stream, format, layout, data_type, image_index, options, info, progress);
}

bool readImageInfo(std::istream& stream, int format, int image_index, ImageInfo& info) {
    std::unique_ptr<detail::MemoryInputStream> unpacked;
    std::istream* source = resolveStream(stream, format, unpacked);
    if (source == nullptr) return false;
    std::unique_ptr<ImageReader> reader = createImageReader(format);
    if (!reader || !reader->open(*source, MetadataMap()) || !reader->selectImage(image_index)) {
        return false;
    }
    info = reader->info();
    return true;
}

bool readImageSize(std::istream& stream, int format, uint64_t& width, uint64_t& height) {
    ImageInfo info;
    if (!readImageInfo(stream, format, 0, info)) return false;
    width = info.width;
    height = info.height;
    return true;
}

bool readAllImageInfos(std::istream& stream, int format, std::vector<ImageInfo>& infos) {
    std::unique_ptr<detail::MemoryInputStream> unpacked;
    std::istream* source = resolveStream(stream, format, unpacked);
    if (source == nullptr) return false;
    std::unique_ptr<ImageReader> reader = createImageReader(format);
    if (!reader || !reader->open(*source, MetadataMap())) return false;
    infos.clear();
    for (int index = 0; reader->selectImage(index); ++index) infos.push_back(reader->info());
    return !infos.empty();
}

bool writeImage(std::ostream& stream,
                int format,
                const any_image& image,
                const MetadataMap& metadata) {
    if (image.empty()) return false;
    std::unique_ptr<ImageWriter> writer = createImageWriter(format);
    if (!writer) return false;
    ImageInfo header;
    header.width = image.width;
    header.height = image.height;
    header.channels = image.channels;
    header.data_type = image.type;
    header.roles = image.roles;
    header.roles.resetOutOfRange(image.channels);
    header.metadata = metadata;
    // A failed step still closes here, not in the destructor, so that a stream error kept by
    // the writer reaches the caller as that error.
    if (!writer->open(stream, header) || !writer->writeImage(0, 0, image, ImageProgress())) {
        writer->close();
        return false;
    }
    return writer->close();
}

bool saveImage(const std::string& path, const any_image& image, const MetadataMap& metadata) {
    if (image.empty()) return false;
    const int format = imageFormatFromFileName(path);
    if (!createImageWriter(format)) return false;

    TemporaryFiles temporary;
    const std::string temp_path = path + ".tmp";
    temporary.add(temp_path);
    {
        // Read and write: the TIFF writer reads its first directory back to link the EXIF and
        // GPS sub-directories to it.
        utf8::fstream file(
            temp_path,
            std::ios_base::in | std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
        if (!writeImage(file, format, image, metadata)) return false;
        file.flush();
        if (!file.good()) throwFileError("Can't write file", 0, path);
        file.close();
    }
    replaceFile(path, temp_path);
    temporary.clear();
    return true;
}

any_image loadImage(const std::string& path,
                    const ChannelLayout& layout,
                    int data_type,
                    ImageInfo& info) {
    utf8::ifstream file(path, std::ios_base::in | std::ios_base::binary);
    any_image image = readImageWithInfo(
        file, ImageFormatUnknown, layout, data_type, 0, MetadataMap(), info, ImageProgress());
    if (image.empty()) throwFileError("Can't load image", 0, path);
    return image;
}

}  // namespace quarvel
