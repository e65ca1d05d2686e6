#pragma once

#include "image/formats/codec_stream.h"

#include <tiffio.h>

#include <string>

namespace quarvel {

// Sets up libtiff once per process, safely from any thread: the tag extender that makes the
// GeoTIFF and no-data tags known to every handle, the error handler that prints "libtiff
// error: " and the message on the standard error stream, and no warning output. Every TIFF
// open calls it first.
void initTiffLibrary();

// Opens a TIFF through libtiff's client interface on the bound stream: for writing when an
// output stream is bound, else for reading; mode_suffix "8" makes BigTIFF. Offsets count from
// the stream position at binding. Returns null when libtiff refuses; a stream exception raised
// inside libtiff is thrown again here.
TIFF* openTiff(CodecStream& stream, const std::string& mode_suffix);

// The largest block libtiff may allocate for one strip, tile or array of a file opened here, so
// a lying header cannot make it claim the machine's memory.
uint64_t tiffAllocationLimit();

}  // namespace quarvel
