#include "image/formats/tiff_stream.h"

#include "image/formats/tiff_tags.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <vector>

namespace quarvel {

namespace {

CodecStream& codecOf(thandle_t handle) {
    return *static_cast<CodecStream*>(handle);
}

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size) {
    CodecStream& codec = codecOf(handle);
    if (!codec.input() || size <= 0) return 0;
    try {
        codec.input()->read(static_cast<char*>(buffer), size);
        return static_cast<tmsize_t>(codec.input()->gcount());
    } catch (...) {
        codec.storeCurrentException();
        return 0;
    }
}

tmsize_t tiffWrite(thandle_t handle, void* buffer, tmsize_t size) {
    CodecStream& codec = codecOf(handle);
    std::ostream* out = codec.output();
    if (!out || size <= 0) return 0;
    try {
        const std::streamoff before = out->tellp();
        out->write(static_cast<const char*>(buffer), size);
        if (!*out) return 0;
        return static_cast<tmsize_t>(std::streamoff(out->tellp()) - before);
    } catch (...) {
        codec.storeCurrentException();
        return 0;
    }
}

// Seeks the output; a target past the end of a stream that cannot grow by seeking (a string
// stream) is reached by appending zero bytes.
toff_t seekOutput(CodecStream& codec, toff_t offset, int whence) {
    std::ostream& out = *codec.output();
    if (out.fail()) return static_cast<toff_t>(-1);
    const std::streamoff start = codec.start();
    const std::streamoff off = static_cast<std::streamoff>(offset);
    std::streamoff base = 0;
    switch (whence) {
        case SEEK_SET:
            base = start;
            break;
        case SEEK_CUR:
            base = out.tellp();
            break;
        case SEEK_END:
            out.seekp(0, std::ios::end);
            base = out.tellp();
            break;
        default:
            return static_cast<toff_t>(std::streamoff(out.tellp()) - start);
    }
    const std::streamoff target = base + off;
    if (target < start) return static_cast<toff_t>(-1);
    out.seekp(0, std::ios::end);
    const std::streamoff end = out.tellp();
    if (target > end) {
        static const char zeros[4096] = {};
        for (std::streamoff left = target - end; left > 0;) {
            const std::streamoff n = left < 4096 ? left : 4096;
            out.write(zeros, n);
            left -= n;
        }
    }
    out.seekp(target);
    if (codec.input() && std::streamoff(codec.input()->tellg()) != target)
        codec.input()->seekg(target);
    if (out.fail()) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(target - start);
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    CodecStream& codec = codecOf(handle);
    try {
        if (codec.output()) return seekOutput(codec, offset, whence);
        if (codec.input()) {
            std::istream& in = *codec.input();
            in.clear(in.rdstate() & ~std::ios::eofbit);
            const std::streamoff off = static_cast<std::streamoff>(offset);
            if (whence == SEEK_SET)
                in.seekg(codec.start() + off);
            else if (whence == SEEK_CUR)
                in.seekg(off, std::ios::cur);
            else if (whence == SEEK_END)
                in.seekg(off, std::ios::end);
            if (in.fail()) return static_cast<toff_t>(-1);
            return static_cast<toff_t>(std::streamoff(in.tellg()) - codec.start());
        }
    } catch (...) {
        codec.storeCurrentException();
    }
    return static_cast<toff_t>(-1);
}

// Size of the file as libtiff sees it: from the bound start to the end of the stream.
toff_t tiffSize(thandle_t handle) {
    CodecStream& codec = codecOf(handle);
    try {
        if (codec.input()) {
            std::istream& in = *codec.input();
            const std::streampos here = in.tellg();
            in.seekg(0, std::ios::end);
            const std::streamoff end = in.tellg();
            in.seekg(here);
            return end > codec.start() ? static_cast<toff_t>(end - codec.start()) : 0;
        }
        if (codec.output()) {
            std::ostream& out = *codec.output();
            const std::streampos here = out.tellp();
            out.seekp(0, std::ios::end);
            const std::streamoff end = out.tellp();
            out.seekp(here);
            return end > codec.start() ? static_cast<toff_t>(end - codec.start()) : 0;
        }
    } catch (...) {
        codec.storeCurrentException();
    }
    return 0;
}

int tiffClose(thandle_t) {
    return 0;
}

int tiffMap(thandle_t, void**, toff_t*) {
    return 0;
}

void tiffUnmap(thandle_t, void*, toff_t) {}

void tiffErrorHandler(const char*, const char* format, va_list args) {
    char message[256];
    std::vsnprintf(message, sizeof(message), format, args);
    std::cerr << "libtiff error: " << message << std::endl;
}

void tiffTagExtender(TIFF* tif) {
    const std::vector<TIFFFieldInfo>& fields = tiffGeoFieldInfo();
    TIFFMergeFieldInfo(tif, fields.data(), static_cast<uint32_t>(fields.size()));
}

}  // namespace

void initTiffLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetTagExtender(tiffTagExtender);
        TIFFSetErrorHandler(tiffErrorHandler);
        TIFFSetWarningHandler(nullptr);
    });
}

TIFF* openTiff(CodecStream& stream, const std::string& mode_suffix) {
    initTiffLibrary();
    const bool writing = stream.output() != nullptr;
    const std::string mode = std::string(writing ? "w" : "r") + "m" + mode_suffix;
    TIFF* tif = TIFFClientOpen(writing ? "output" : "input",
                               mode.c_str(),
                               &stream,
                               tiffRead,
                               tiffWrite,
                               tiffSeek,
                               tiffClose,
                               tiffSize,
                               tiffMap,
                               tiffUnmap);
    if (!tif) stream.rethrow();
    return tif;
}

}  // namespace quarvel
