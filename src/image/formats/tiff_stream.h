#pragma once

#include "image/formats/codec_stream.h"

#include <tiffio.h>

#include <string>

namespace quarvel {

// Process-wide libtiff set-up, done once: the tag extender that makes the GeoTIFF and no-data
// tags known to every handle, an error handler that prints "libtiff error: " and the message to
// the standard error stream, and no warnings. Safe to call from several threads.
void initTiffLibrary();

// Opens a TIFF on the bound streams through libtiff's client interface: mode "w" when an output
// is bound, else "r", never memory-mapped, followed by `mode_suffix` ("8" for BigTIFF). Returns
// null when libtiff refuses, after rethrowing a stream exception that caused it.
TIFF* openTiff(CodecStream& stream, const std::string& mode_suffix);

}  // namespace quarvel
