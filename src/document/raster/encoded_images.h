#pragma once

#include "image/typed_image.h"

#include <string>

namespace quarvel {

// Per-camera images (masks, depth maps, thumbnails) stay as the bytes of one whole image file,
// exactly as their archive entries hold them; these pairs fix each kind's file format and pixel
// form. Empty bytes mean no image. Encoders leave the output as it was when writing fails and
// clear it for an image without pixels. Pure functions, safe on any thread.

// Masks: PNG; decoded as one 8-bit gray channel.
void encodeImageU8(std::string& out, const typed_image<unsigned char>& image);
typed_image<unsigned char> decodeImageU8(const std::string& bytes);

// Depth maps: OpenEXR with PXR24 compression (24-bit floats); decoded as one float channel.
void encodeImageF32(std::string& out, const typed_image<float>& image);
typed_image<float> decodeImageF32(const std::string& bytes);

// Thumbnails: JPEG for 8-bit gray or colour, PNG for 8-bit with alpha, TIFF for everything else;
// decoded in the file's own channels and data type.
void encodeThumbnail(std::string& out, const any_image& image);
any_image decodeThumbnail(const std::string& bytes);

}  // namespace quarvel
