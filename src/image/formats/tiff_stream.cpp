#include "image/formats/tiff_stream.h"

#include "core/memory_info.h"
#include "image/formats/tiff_tags.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <vector>

namespace quarvel {

namespace {

TIFFExtendProc previous_extender = nullptr;

void tiffTagExtender(TIFF* tiff) {
    TIFFMergeFieldInfo(tiff, tiffGeoFieldInfo(), tiffGeoFieldInfoCount());
    if (previous_extender != nullptr) previous_extender(tiff);
}

void tiffErrorHandler(const char*, const char* format, va_list arguments) {
    char message[256];
    std::vsnprintf(message, sizeof message, format, arguments);
    std::cerr << "libtiff error: " << message << std::endl;
}

CodecStream& binding(thandle_t handle) {
    return *static_cast<CodecStream*>(handle);
}

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size) {
    CodecStream& s = binding(handle);
    if (s.input == nullptr || size < 0) return 0;
    try {
        s.input->read(static_cast<char*>(buffer), size);
        return static_cast<tmsize_t>(s.input->gcount());
    } catch (...) {
        s.storeCurrent();
        return 0;
    }
}

tmsize_t tiffWrite(thandle_t handle, void* buffer, tmsize_t size) {
    CodecStream& s = binding(handle);
    if (s.output == nullptr || size < 0) return 0;
    try {
        const std::streampos before = s.output->tellp();
        s.output->write(static_cast<const char*>(buffer), size);
        if (s.output->fail()) return 0;
        return static_cast<tmsize_t>(s.output->tellp() - before);
    } catch (...) {
        s.storeCurrent();
        return 0;
    }
}

toff_t seekOutput(CodecStream& s, toff_t offset, int whence) {
    std::ostream& out = *s.output;
    if (out.fail()) return static_cast<toff_t>(-1);
    const auto signed_offset = static_cast<std::streamoff>(offset);
    switch (whence) {
        case SEEK_SET:
            out.seekp(s.start + signed_offset);
            break;
        case SEEK_CUR:
            out.seekp(signed_offset, std::ios_base::cur);
            break;
        case SEEK_END:
            out.seekp(signed_offset, std::ios_base::end);
            break;
        default:
            break;
    }
    if (out.fail()) {
        // A stream that cannot seek past its end (a string stream, say) grows with zeros.
        const std::ios_base::iostate state = out.rdstate();
        out.clear(state & ~std::ios_base::failbit);
        std::streampos base = s.start;
        if (whence == SEEK_CUR) base = out.tellp();
        if (whence == SEEK_END) {
            out.seekp(0, std::ios_base::end);
            base = out.tellp();
        }
        out.clear(state);
        const std::streampos target = base + signed_offset;
        if (target > s.start) {
            out.clear(state & ~std::ios_base::failbit);
            out.seekp(0, std::ios_base::end);
            std::streampos end = out.tellp();
            static const std::vector<char> zeros(65536, 0);
            while (end < target && out.good()) {
                const std::streamoff gap = std::min<std::streamoff>(
                    target - end, static_cast<std::streamoff>(zeros.size()));
                out.write(zeros.data(), gap);
                end += gap;
            }
            out.seekp(target);
        }
    }
    if (s.input != nullptr && s.input->tellg() != out.tellp()) s.input->seekg(out.tellp());
    if (out.fail()) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(out.tellp() - s.start);
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    CodecStream& s = binding(handle);
    try {
        if (s.output != nullptr) return seekOutput(s, offset, whence);
        if (s.input != nullptr) {
            std::istream& in = *s.input;
            const auto signed_offset = static_cast<std::streamoff>(offset);
            in.clear(in.rdstate() & ~std::ios_base::eofbit);
            if (whence == SEEK_SET) in.seekg(s.start + signed_offset);
            if (whence == SEEK_CUR) in.seekg(signed_offset, std::ios_base::cur);
            if (whence == SEEK_END) in.seekg(signed_offset, std::ios_base::end);
            const std::streampos here = in.tellg();
            if (in.fail() || here == std::streampos(-1)) return static_cast<toff_t>(-1);
            return static_cast<toff_t>(here - s.start);
        }
    } catch (...) {
        s.storeCurrent();
    }
    return static_cast<toff_t>(-1);
}

int tiffClose(thandle_t) {
    return 0;
}

toff_t tiffSize(thandle_t handle) {
    CodecStream& s = binding(handle);
    toff_t size = 0;
    try {
        if (s.input != nullptr) {
            std::istream& in = *s.input;
            const std::ios_base::iostate state = in.rdstate();
            in.clear();
            const std::streampos here = in.tellg();
            in.seekg(0, std::ios_base::end);
            const std::streampos end = in.tellg();
            in.seekg(here);
            in.clear(state);
            if (end != std::streampos(-1) && end >= s.start) {
                size = static_cast<toff_t>(end - s.start);
            }
        } else if (s.output != nullptr) {
            std::ostream& out = *s.output;
            const std::streampos here = out.tellp();
            out.seekp(0, std::ios_base::end);
            const std::streampos end = out.tellp();
            out.seekp(here);
            if (end != std::streampos(-1) && end >= s.start) {
                size = static_cast<toff_t>(end - s.start);
            }
        }
    } catch (...) {
        s.storeCurrent();
    }
    return size;
}

int tiffMap(thandle_t, void**, toff_t*) {
    return 0;
}

void tiffUnmap(thandle_t, void*, toff_t) {}

std::once_flag library_setup;

}  // namespace

void initTiffLibrary() {
    std::call_once(library_setup, [] {
        previous_extender = TIFFSetTagExtender(tiffTagExtender);
        TIFFSetErrorHandler(tiffErrorHandler);
        TIFFSetWarningHandler(nullptr);
    });
}

uint64_t tiffAllocationLimit() {
    return std::max<uint64_t>(totalMemory() / 4, 256u << 20);
}

TIFF* openTiff(CodecStream& stream, const std::string& mode_suffix) {
    const bool writing = stream.output != nullptr;
    const std::string mode = std::string(writing ? "w" : "r") + "m" + mode_suffix;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(tiffAllocationLimit()));
    TIFF* tiff = TIFFClientOpenExt(writing ? "output" : "input",
                                   mode.c_str(),
                                   &stream,
                                   tiffRead,
                                   tiffWrite,
                                   tiffSeek,
                                   tiffClose,
                                   tiffSize,
                                   tiffMap,
                                   tiffUnmap,
                                   options);
    TIFFOpenOptionsFree(options);
    if (tiff == nullptr) stream.rethrow();
    return tiff;
}

}  // namespace quarvel
