#pragma once

#include "image/channel_layout.h"
#include "image/formats/image_reader.h"
#include "image/typed_image.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quarvel {

class Chunk;

// A texture page held as the bytes of one image file (JPEG, PNG, TIFF or OpenEXR), never as
// decoded pixels: the model archive stores the bytes unchanged and users decode on use. A stored
// page knows its archive entry and is read on first use. Held by shared_ptr; the owning model
// serialises changes.
struct Texture {
    std::string data;
    uint64_t storedSize = 0;      // bytes of the archive entry, 0 for no stored form
    uint64_t storedPosition = 0;  // the entry's position in the archive's file index
    bool loaded = true;
    bool modified = true;

    // The image format code of the bytes; 0 when empty or unknown.
    int format() const;
};

// A new loaded, modified texture holding a copy of the bytes.
std::shared_ptr<Texture> makeTexture(const std::string& bytes);

// The image format code named by the first two bytes; 0 for fewer bytes or an unknown start.
int imageFormatFromData(const std::string& bytes);

// Encodes the image as an image file in memory. format 0 chooses PNG for 8- and 16-bit
// unsigned RGB(A), OpenEXR for float RGB(A), TIFF otherwise. False, out unchanged, for an image
// without pixels or a failed encoding.
[[nodiscard]] bool encodeImage(std::string& out, const any_image& image, int format);
// Decodes the bytes in their own data type, in the target layout when one is given; the empty
// image for empty bytes or bytes no reader accepts.
any_image decodeImage(const std::string& bytes, const ChannelLayout* layout);
// 8-bit pixels in the target layout, through the chunk's colour conversion when a chunk is
// given.
typed_image<unsigned char> decodeTextureImage(const std::string& bytes,
                                              const ChannelLayout& layout,
                                              const std::shared_ptr<Chunk>& chunk);
// The header only; an empty record for empty or unreadable bytes.
ImageInfo imageInfoFromData(const std::string& bytes);

}  // namespace quarvel
