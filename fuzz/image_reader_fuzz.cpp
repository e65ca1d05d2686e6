// Feeds arbitrary bytes to one image reader through the whole-image read, the header read and
// the read of every image a file holds. Bad input must end in an empty image, false or an
// exception of the system's family, never in a crash or a read outside the data.
#include "image/formats/image_format.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#ifndef QUARVEL_FUZZ_FORMAT
#error "QUARVEL_FUZZ_FORMAT names the image format code under test"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const int format = QUARVEL_FUZZ_FORMAT;
    try {
        std::istringstream in(bytes);
        quarvel::ImageInfo info;
        quarvel::readImageWithInfo(in,
                                   format,
                                   quarvel::ChannelLayout(),
                                   0,
                                   0,
                                   quarvel::MetadataMap(),
                                   info,
                                   quarvel::ImageProgress());
        std::istringstream again(bytes);
        std::vector<quarvel::ImageInfo> infos;
        if (quarvel::readAllImageInfos(again, format, infos)) {
            for (size_t index = 1; index < infos.size() && index < 4; ++index) {
                std::istringstream one(bytes);
                quarvel::readImage(one,
                                   format,
                                   quarvel::ChannelLayout(quarvel::ChannelLayout::RGB),
                                   quarvel::kDataTypeFloat32,
                                   static_cast<int>(index),
                                   quarvel::MetadataMap(),
                                   quarvel::ImageProgress());
            }
        }
    } catch (const std::bad_alloc&) {
        // Refused by the allocator: an honest failure for a huge but possible image.
    } catch (const std::runtime_error&) {
        // The reader's own error (a stream or set-up failure).
    }
    return 0;
}
