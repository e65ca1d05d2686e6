#pragma once

#include "image/channel_layout.h"
#include "image/formats/image_reader.h"
#include "image/typed_image.h"

#include <atomic>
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
    Texture() = default;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    std::string data;
    uint64_t storedSize = 0;      // bytes of the archive entry, 0 for no stored form
    uint64_t storedPosition = 0;  // the entry's position in the archive's file index
    std::string storedName;       // the entry's name in the model archive
    std::atomic<bool> loaded{true};
    bool modified = true;

    // Reads the stored entry's bytes from the model archive once (concurrent first calls read
    // once). file_io_error "Zero texture size" without a stored form, "Can't read texture" when
    // the entry is missing, of another size or unreadable; the archive's open errors pass. A
    // failed read leaves the texture unloaded.
    void load(const std::string& archive_path);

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
// Float pixels in the target layout (the file's own without one): float files as they are,
// everything else read as 8 bits and linearised (colour (v / 255)^2.2, alpha v / 255). The empty
// image for empty bytes or a header no reader accepts.
typed_image<float> decodeImageLinear(const std::string& bytes, const ChannelLayout* layout);

}  // namespace quarvel
