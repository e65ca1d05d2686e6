#include "core/utf8_fstream.h"

#include "core/detail/file_target.h"
#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/utf8_codec.h"

#include <cerrno>
#include <iostream>
#include <memory>
#include <system_error>

namespace quarvel {

namespace utf8 {

namespace {

const char* const kCantRead = "Can't read file";
const char* const kCantWrite = "Can't write file";

}  // namespace

filebuf::~filebuf() {
    try {
        closeReporting();
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Error: Can't close file: " << path_ << std::endl;
    }
}

void filebuf::openPath(const std::string& path, std::ios_base::openmode mode) {
    const std::string local = toLocalEncoding(path);
    errno = 0;
    if (!open(local.c_str(), mode)) {
        const int error = errno;
        throwFileError(
            (mode & std::ios_base::out) ? "Can't create file" : "Can't open file", error, path);
    }
    handle_ = file();
    path_ = path;
}

void filebuf::closeReporting() {
    const bool hadFile = handle_ != nullptr;
    handle_ = nullptr;
    errno = 0;
    bool closed = false;
    int error = 0;
    try {
        closed = close() != nullptr;
        error = errno;
    } catch (const file_io_error& e) {
        // The final flush failed; the library has closed the file all the same.
        error = e.code().value();
    }
    if (hadFile && !closed) throwFileError("Can't close file", error, path_);
}

filebuf::pos_type filebuf::seekoff(off_type off,
                                   std::ios_base::seekdir dir,
                                   std::ios_base::openmode which) {
    const bool output = (which & std::ios_base::out) != 0;
    pos_type result;
    try {
        result = stdio_filebuf::seekoff(off, dir, which);
    } catch (const std::system_error&) {
        throwFileError(output ? kCantWrite : kCantRead, errno, path_);
    }
    if (result == pos_type(off_type(-1)) && output) throwFileError(kCantWrite, errno, path_);
    return result;
}

filebuf::pos_type filebuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    const bool output = (which & std::ios_base::out) != 0;
    pos_type result;
    try {
        result = stdio_filebuf::seekpos(pos, which);
    } catch (const std::system_error&) {
        throwFileError(output ? kCantWrite : kCantRead, errno, path_);
    }
    if (result == pos_type(off_type(-1)) && output) throwFileError(kCantWrite, errno, path_);
    return result;
}

int filebuf::sync() {
    int result = 0;
    try {
        result = stdio_filebuf::sync();
    } catch (const std::system_error&) {
        throwFileError(kCantWrite, errno, path_);
    }
    if (result == -1) throwFileError(kCantWrite, errno, path_);
    return result;
}

std::streamsize filebuf::xsgetn(char* s, std::streamsize n) {
    try {
        return stdio_filebuf::xsgetn(s, n);
    } catch (const std::system_error&) {
        throwFileError(kCantRead, errno, path_);
    }
}

filebuf::int_type filebuf::underflow() {
    try {
        return stdio_filebuf::underflow();
    } catch (const std::system_error&) {
        throwFileError(kCantRead, errno, path_);
    }
}

filebuf::int_type filebuf::uflow() {
    const int_type c = underflow();
    if (traits_type::eq_int_type(c, traits_type::eof())) return c;
    const int_type result = traits_type::to_int_type(*gptr());
    gbump(1);
    return result;
}

std::streamsize filebuf::xsputn(const char* s, std::streamsize n) {
    std::streamsize written = 0;
    try {
        written = stdio_filebuf::xsputn(s, n);
    } catch (const std::system_error&) {
        throwFileError(kCantWrite, errno, path_);
    }
    if (written < n) throwFileError(kCantWrite, errno, path_);
    return written;
}

// The library reports a failed write only by returning end-of-file; a write that silently
// fails would leave a damaged file behind a successful save, so it is raised here.
filebuf::int_type filebuf::overflow(int_type c) {
    int_type result = traits_type::eof();
    try {
        result = stdio_filebuf::overflow(c);
    } catch (const std::system_error&) {
        throwFileError(kCantWrite, errno, path_);
    }
    if (traits_type::eq_int_type(result, traits_type::eof())) {
        throwFileError(kCantWrite, errno, path_);
    }
    return result;
}

namespace {

std::unique_ptr<filebuf> openBuffer(const std::string& path,
                                    std::ios_base::openmode mode,
                                    std::vector<char>* buffer) {
    auto fb = std::make_unique<filebuf>();
    // The library takes a buffer only before the file is opened. The new buffer does no I/O
    // before the stream's previous buffer, which may share the array, has been flushed.
    if (buffer && !buffer->empty()) {
        fb->pubsetbuf(buffer->data(), static_cast<std::streamsize>(buffer->size()));
    }
    fb->openPath(path, mode);
    return fb;
}

// Swaps the stream onto the new buffer (which resets its state to good), closes the old one and
// makes buffer failures propagate: without badbit in the mask the standard stream would swallow
// a file_io_error and merely set badbit.
void installBuffer(std::ios& stream, std::unique_ptr<filebuf> fb) {
    std::streambuf* previous = stream.rdbuf(fb.release());
    delete previous;
    stream.exceptions(std::ios_base::badbit);
}

filebuf* bufferOf(const std::ios& stream) {
    return static_cast<filebuf*>(stream.rdbuf());
}

}  // namespace

ifstream::ifstream() : std::istream(new filebuf) {}

ifstream::ifstream(const char* path, std::ios_base::openmode mode) : ifstream() {
    open(path, mode);
}

ifstream::ifstream(const std::string& path, std::ios_base::openmode mode) : ifstream() {
    open(path, mode);
}

ifstream::~ifstream() {
    delete rdbuf();
}

void ifstream::open(const char* path, std::ios_base::openmode mode) {
    open(std::string(path ? path : ""), mode);
}

void ifstream::open(const std::string& path, std::ios_base::openmode mode) {
    installBuffer(*this, openBuffer(path, mode, nullptr));
}

void ifstream::close() {
    bufferOf(*this)->closeReporting();
}

bool ifstream::is_open() const {
    return bufferOf(*this)->is_open();
}

ofstream::ofstream(size_t bufferSize) : std::ostream(new filebuf), buffer_(bufferSize, '\0') {}

ofstream::ofstream(const char* path, std::ios_base::openmode mode, size_t bufferSize)
    : ofstream(bufferSize) {
    open(path, mode);
}

ofstream::ofstream(const std::string& path, std::ios_base::openmode mode, size_t bufferSize)
    : ofstream(bufferSize) {
    open(path, mode);
}

// The file buffer goes first: closing it flushes pending output out of buffer_.
ofstream::~ofstream() {
    delete rdbuf();
}

void ofstream::open(const char* path, std::ios_base::openmode mode) {
    open(std::string(path ? path : ""), mode);
}

void ofstream::open(const std::string& path, std::ios_base::openmode mode) {
    installBuffer(*this, openBuffer(path, mode, &buffer_));
}

void ofstream::close() {
    bufferOf(*this)->closeReporting();
}

bool ofstream::is_open() const {
    return bufferOf(*this)->is_open();
}

fstream::fstream() : std::iostream(new filebuf) {}

fstream::fstream(const char* path, std::ios_base::openmode mode) : fstream() {
    open(path, mode);
}

fstream::fstream(const std::string& path, std::ios_base::openmode mode) : fstream() {
    open(path, mode);
}

fstream::~fstream() {
    delete rdbuf();
}

void fstream::open(const char* path, std::ios_base::openmode mode) {
    open(std::string(path ? path : ""), mode);
}

void fstream::open(const std::string& path, std::ios_base::openmode mode) {
    installBuffer(*this, openBuffer(path, mode, nullptr));
}

void fstream::close() {
    bufferOf(*this)->closeReporting();
}

bool fstream::is_open() const {
    return bufferOf(*this)->is_open();
}

}  // namespace utf8

namespace {

std::string readWholeFile(const std::string& path, std::ios_base::openmode mode) {
    utf8::ifstream in(path, mode);
    std::string result;
    std::vector<char> chunk(1 << 16);
    std::streambuf* buffer = in.rdbuf();
    for (;;) {
        const std::streamsize n =
            buffer->sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (n <= 0) break;
        result.append(chunk.data(), static_cast<size_t>(n));
    }
    in.close();
    return result;
}

void writeWholeFile(const std::string& path,
                    const std::string& data,
                    std::ios_base::openmode mode) {
    const bool viaTemporary = detail::replaceableByRename(path);
    const std::string target = viaTemporary ? path + ".tmp" : path;
    TemporaryFiles cleanup;
    {
        utf8::ofstream out(target, mode | std::ios_base::trunc, kFileBufferSize);
        if (viaTemporary) cleanup.add(target);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.close();
    }
    if (viaTemporary) replaceFile(path, target);
    cleanup.clear();
}

}  // namespace

std::string readFileToString(const std::string& path) {
    return readWholeFile(path, std::ios_base::in | std::ios_base::binary);
}

std::string readTextFileToString(const std::string& path) {
    return readWholeFile(path, std::ios_base::in);
}

void writeStringToFile(const std::string& path, const std::string& data) {
    writeWholeFile(path, data, std::ios_base::out | std::ios_base::binary);
}

void writeStringToTextFile(const std::string& path, const std::string& data) {
    writeWholeFile(path, data, std::ios_base::out);
}

}  // namespace quarvel
