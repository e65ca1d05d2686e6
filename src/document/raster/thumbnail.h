#pragma once

#include "document/raster/encoded_entry.h"

namespace quarvel {

// The preview image of one camera in a frame's thumbnails: the bytes of a whole image file
// (encodeThumbnail), 8-bit JPEG for ordinary photos.
struct Thumbnail : EncodedEntry {
    using EncodedEntry::EncodedEntry;
};

}  // namespace quarvel
