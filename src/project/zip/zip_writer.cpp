#include "project/zip/zip_writer.h"

#include "core/exceptions.h"
#include "core/utf8_codec.h"
#include "project/zip/detail/zip_index.h"
#include "project/zip/zip_file.h"
#include "project/zip/zip_stream.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace quarvel {

namespace {

// A regular file or a name not taken yet is replaced by renaming a finished temporary onto it.
// So is a symbolic link: the rename replaces the link itself, where writing in place would go
// through it and overwrite whatever file it points to, possibly outside the project. A device or
// pipe is written in place so that the node itself survives.
bool replaceableByRename(const std::string& path) {
    struct stat status;
    if (::lstat(toLocalEncoding(path).c_str(), &status) != 0) return errno == ENOENT;
    return S_ISREG(status.st_mode) || S_ISLNK(status.st_mode);
}

}  // namespace

bool writeString(std::ostream& out, const std::string& text) {
    if (out.fail()) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return out.good();
}

ZipWriter_buffer::ZipWriter_buffer(ZipFile* file) : file_(file), buffer_(kChunk + 1, '\0') {
    setp(buffer_.data(), buffer_.data() + kChunk);
}

bool ZipWriter_buffer::flush() {
    const size_t count = static_cast<size_t>(pptr() - pbase());
    size_t written = count;
    if (count > 0) written = file_->write(pbase(), count);
    entry_bytes_ += count;
    setp(buffer_.data(), buffer_.data() + kChunk);
    return written == count;
}

ZipWriter_buffer::int_type ZipWriter_buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return flush() ? traits_type::not_eof(c) : traits_type::eof();
    }
    // The array has one byte past the put area for exactly this character.
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return flush() ? c : traits_type::eof();
}

int ZipWriter_buffer::sync() {
    return flush() ? 0 : -1;
}

ZipWriter_buffer::pos_type ZipWriter_buffer::seekoff(off_type offset,
                                                     std::ios_base::seekdir direction,
                                                     std::ios_base::openmode mode) {
    if (offset != 0 || direction != std::ios_base::cur || mode != std::ios_base::out) {
        return pos_type(off_type(-1));
    }
    pos_type position(
        static_cast<off_type>(entry_bytes_ + static_cast<uint64_t>(pptr() - pbase())));
    position.state(state_);
    return position;
}

bool ZipWriter_buffer::discardStrayBytes() {
    // Bytes inserted while no entry is open belong nowhere; dropping them silently would hide a
    // caller's mistake, so the stream fails instead.
    if (pptr() == pbase()) return true;
    setp(buffer_.data(), buffer_.data() + kChunk);
    return false;
}

bool ZipWriter_buffer::openEntry(const std::string& name, int method, int level) {
    if (entry_open_ ? !closeEntry() : !discardStrayBytes()) return false;
    if (!file_->createEntry(name.c_str(), method, level)) return false;
    entry_open_ = true;
    entry_bytes_ = 0;
    state_ = std::mbstate_t{};
    return true;
}

bool ZipWriter_buffer::closeEntry() {
    if (!entry_open_) return discardStrayBytes();
    if (!flush()) return false;
    entry_open_ = false;
    return file_->closeEntry();
}

void ZipWriter_buffer::forgetEntry() {
    entry_open_ = false;
    setp(buffer_.data(), buffer_.data() + kChunk);
}

ZipWriter::ZipWriter()
    : std::ostream(nullptr), file_(std::make_unique<ZipFile>()), buffer_(file_.get()) {
    rdbuf(&buffer_);
}

ZipWriter::~ZipWriter() {
    try {
        tryClose();
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
    }
    discardTemporary();
}

bool ZipWriter::start(std::unique_ptr<ZipStream> stream) {
    if (!stream || !file_->openForWriting(stream.get())) return false;
    stream_ = std::move(stream);
    clear();
    return true;
}

bool ZipWriter::tryCreate(const std::string& path) {
    close();
    index_.clear();
    target_ = replaceableByRename(path) ? path + ".tmp" : path;
    // A temporary left by an interrupted save, or a link planted under its name, is removed
    // rather than written through.
    if (target_ != path) std::remove(toLocalEncoding(target_).c_str());
    auto stream = ZipStreamC::create(target_, 1);
    if (!stream) {
        target_.clear();
        return false;
    }
    ZipStreamC* file_stream = stream.get();
    if (!start(std::move(stream))) return false;
    file_stream_ = file_stream;
    path_ = path;
    return true;
}

void ZipWriter::create(const std::string& path) {
    if (!tryCreate(path)) throw file_io_error("Can't create archive: " + path);
}

bool ZipWriter::tryCreate(std::ostream& out) {
    close();
    index_.clear();
    path_.clear();
    target_.clear();
    return start(ZipStreamCpp::createWriter(out));
}

void ZipWriter::create(std::ostream& out) {
    if (!tryCreate(out)) throw file_io_error("Can't create archive");
}

std::ostream& ZipWriter::openFile(const std::string& name, bool compress) {
    const int level = compress ? level_ : 0;
    const int method = level != 0 ? 8 : 0;
    if (!stream_ || !buffer_.openEntry(name, method, level)) setstate(std::ios_base::failbit);
    return *this;
}

void ZipWriter::closeFile() {
    if (!buffer_.closeEntry()) setstate(std::ios_base::failbit);
}

void ZipWriter::discardTemporary() {
    if (!target_.empty() && target_ != path_) std::remove(toLocalEncoding(target_).c_str());
    target_.clear();
}

bool ZipWriter::tryClose() {
    if (!stream_) return true;
    // Whatever happens below, the byte stream goes and an unfinished temporary is removed.
    std::unique_ptr<ZipStream> stream = std::move(stream_);
    ZipStreamC* file_stream = file_stream_;
    file_stream_ = nullptr;
    struct Cleanup {
        ZipWriter* writer;
        bool keep = false;
        ~Cleanup() {
            if (!keep) writer->discardTemporary();
        }
    } cleanup{this};
    try {
        closeFile();
    } catch (...) {
        buffer_.forgetEntry();
        file_->detach();
        throw;
    }
    buffer_.forgetEntry();
    bool result = file_->detach() && !fail();
    if (result && file_stream) file_stream->flushToDisk();
    if (result) result = stream->close();
    if (!result) return false;
    if (!target_.empty() && target_ != path_) {
        if (std::rename(toLocalEncoding(target_).c_str(), toLocalEncoding(path_).c_str()) != 0) {
            throwFileError("Can't replace file or directory", errno, path_);
        }
    }
    target_.clear();
    cleanup.keep = true;
    buildZipIndex(*file_, index_);
    return true;
}

void ZipWriter::abandon() {
    if (!stream_) return;
    std::unique_ptr<ZipStream> stream = std::move(stream_);
    file_stream_ = nullptr;
    buffer_.forgetEntry();
    file_->detach();
    stream->close();
    discardTemporary();
    setstate(std::ios_base::failbit);
}

void ZipWriter::close() {
    if (!tryClose()) {
        throw file_io_error(path_.empty() ? std::string("Can't close archive")
                                          : "Can't close archive: " + path_);
    }
}

bool ZipWriter::fileInfo(const std::string& name, uint64_t& size, uint64_t& headerOffset) const {
    const auto it = index_.find(foldZipName(name));
    if (it == index_.end()) return false;
    size = it->second.size;
    headerOffset = it->second.header_offset;
    return true;
}

}  // namespace quarvel
