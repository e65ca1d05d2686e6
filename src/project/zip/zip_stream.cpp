#include "project/zip/zip_stream.h"

#include "core/exceptions.h"
#include "core/utf8_codec.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <istream>
#include <ostream>

namespace quarvel {

ZipStreamC::~ZipStreamC() {
    try {
        close();
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
    }
}

bool ZipStreamC::open(const std::string& path, int mode) {
    close();
    const char* modes[] = {"rbe", "wbe", "abe"};
    if (mode < 0 || mode > 2) return false;
    FILE* file = std::fopen(toLocalEncoding(path).c_str(), modes[mode]);
    if (!file) {
        throwFileError(mode == 1 ? "Can't create file" : "Can't open file", errno, path);
    }
    file_ = file;
    path_ = path;
    return true;
}

std::unique_ptr<ZipStreamC> ZipStreamC::create(const std::string& path, int mode) {
    auto stream = std::make_unique<ZipStreamC>();
    if (!stream->open(path, mode)) return nullptr;
    return stream;
}

size_t ZipStreamC::read(void* buffer, size_t n) {
    if (!file_) return 0;
    const size_t count = std::fread(buffer, 1, n, file_);
    if (std::ferror(file_)) throwFileError("Can't read file", errno, path_);
    return count;
}

size_t ZipStreamC::write(const void* data, size_t n) {
    if (!file_) return 0;
    const size_t count = std::fwrite(data, 1, n, file_);
    if (std::ferror(file_)) throwFileError("Can't write file", errno, path_);
    return count;
}

int64_t ZipStreamC::tell() {
    if (!file_) return -1;
    const off_t position = ::ftello(file_);
    if (position < 0) throwFileError("Can't get file pointer", errno, path_);
    return static_cast<int64_t>(position);
}

bool ZipStreamC::seek(int64_t offset, int origin) {
    if (!file_) return false;
    int whence = 0;
    switch (origin) {
        case 0:
            whence = SEEK_SET;
            break;
        case 1:
            whence = SEEK_CUR;
            break;
        case 2:
            whence = SEEK_END;
            break;
        default:
            return false;
    }
    if (::fseeko(file_, static_cast<off_t>(offset), whence) != 0) {
        throwFileError("Can't set file pointer", errno, path_);
    }
    return true;
}

bool ZipStreamC::close() {
    if (!file_) return true;
    FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) throwFileError("Can't close file", errno, path_);
    return true;
}

void ZipStreamC::flushToDisk() {
    if (!file_) return;
    if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) {
        throwFileError("Can't write file", errno, path_);
    }
}

std::unique_ptr<ZipStreamCpp> ZipStreamCpp::createReader(std::istream& in) {
    return std::unique_ptr<ZipStreamCpp>(new ZipStreamCpp(&in, nullptr));
}

std::unique_ptr<ZipStreamCpp> ZipStreamCpp::createWriter(std::ostream& out) {
    return std::unique_ptr<ZipStreamCpp>(new ZipStreamCpp(nullptr, &out));
}

size_t ZipStreamCpp::read(void* buffer, size_t n) {
    if (!in_) return 0;
    in_->read(static_cast<char*>(buffer), static_cast<std::streamsize>(n));
    if (in_->fail()) return 0;
    return n;
}

size_t ZipStreamCpp::write(const void* data, size_t n) {
    if (!out_) return 0;
    out_->write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    if (out_->fail()) return 0;
    return n;
}

int64_t ZipStreamCpp::tell() {
    if (in_) return static_cast<int64_t>(in_->tellg());
    if (out_) return static_cast<int64_t>(out_->tellp());
    return -1;
}

bool ZipStreamCpp::seek(int64_t offset, int origin) {
    std::ios_base::seekdir dir;
    switch (origin) {
        case 0:
            dir = std::ios_base::beg;
            break;
        case 1:
            dir = std::ios_base::cur;
            break;
        case 2:
            dir = std::ios_base::end;
            break;
        default:
            return false;
    }
    if (in_) {
        // A short read near the end leaves failbit set, which would refuse every later seek of
        // an archive that is otherwise fine.
        in_->clear();
        in_->seekg(static_cast<std::streamoff>(offset), dir);
        if (!in_->fail()) return true;
    }
    if (out_) {
        out_->seekp(static_cast<std::streamoff>(offset), dir);
        return !out_->fail();
    }
    return false;
}

bool ZipStreamCpp::close() {
    in_ = nullptr;
    out_ = nullptr;
    return true;
}

}  // namespace quarvel
