#include "project/zip/zip_reader.h"

#include "core/exceptions.h"
#include "project/zip/detail/zip_index.h"
#include "project/zip/zip_file.h"
#include "project/zip/zip_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>

namespace quarvel {

std::string foldZipName(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

std::string buildZipIndex(const ZipFile& file,
                          std::map<std::string, ZipReader::FileRecord>& index) {
    index.clear();
    std::string duplicate;
    const size_t count = file.entryCount();
    ZipFile::EntryInfo info;
    for (size_t i = 0; i < count; ++i) {
        if (!file.entryInfo(i, info)) continue;
        const std::string& name = info.name;
        if (name.empty() || name.back() == '/' || name.back() == '\\') continue;
        auto placed = index.emplace(foldZipName(name), ZipReader::FileRecord());
        if (!placed.second && duplicate.empty()) duplicate = name;
        ZipReader::FileRecord& record = placed.first->second;
        record.index = static_cast<int64_t>(i);
        record.header_offset = info.header_position;
        record.size = info.uncompressed_size;
    }
    return duplicate;
}

bool readString(std::istream& in, std::string& text, uint64_t n) {
    if (n == 0) return true;
    std::string data;
    uint64_t done = 0;
    while (done < n) {
        // Grow geometrically from 1 MiB, never past what is still asked for.
        const uint64_t step = std::min<uint64_t>(n - done, std::max<uint64_t>(1 << 20, done));
        if (step > data.max_size() - data.size()) return false;
        data.resize(static_cast<size_t>(done + step));
        in.read(&data[static_cast<size_t>(done)], static_cast<std::streamsize>(step));
        if (in.fail()) return false;
        done += step;
    }
    text.swap(data);
    return true;
}

ZipReader_buffer::ZipReader_buffer(ZipFile* file) : file_(file), buffer_(kPutback + kChunk, '\0') {
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

void ZipReader_buffer::closeOpenEntry() {
    if (entry_open_) {
        file_->closeEntry();
        entry_open_ = false;
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

bool ZipReader_buffer::openEntry(int64_t index) {
    closeOpenEntry();
    entry_open_ = index >= 0 && file_->openEntry(static_cast<size_t>(index));
    return entry_open_;
}

bool ZipReader_buffer::openEntryAt(uint64_t offset) {
    closeOpenEntry();
    entry_open_ = file_->openEntryAt(offset);
    return entry_open_;
}

void ZipReader_buffer::forgetEntry() {
    entry_open_ = false;
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

ZipReader_buffer::int_type ZipReader_buffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!entry_open_) return traits_type::eof();
    char* base = buffer_.data();
    char* start = base;
    size_t room = buffer_.size();
    if (eback() == base && egptr() > base) {
        // Keep the last bytes delivered so that they can be put back.
        const size_t keep = std::min<size_t>(kPutback, static_cast<size_t>(egptr() - base));
        std::memmove(base, egptr() - keep, keep);
        start = base + keep;
        room = kChunk;
    }
    const size_t count = file_->read(start, room);
    if (count == 0) {
        setg(base, start, start);
        return traits_type::eof();
    }
    setg(base, start, start + count);
    return traits_type::to_int_type(*gptr());
}

ZipReader::ZipReader()
    : std::istream(nullptr), file_(std::make_unique<ZipFile>()), buffer_(file_.get()) {
    rdbuf(&buffer_);
}

ZipReader::~ZipReader() {
    try {
        close();
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
    }
}

bool ZipReader::openStream(std::unique_ptr<ZipStream> stream,
                           bool readIndex,
                           const std::string& path) {
    if (!file_->openForReading(stream.get(), readIndex)) {
        index_.clear();
        return false;
    }
    stream_ = std::move(stream);
    if (!readIndex) {
        index_.clear();
        return true;
    }
    const std::string duplicate = buildZipIndex(*file_, index_);
    if (duplicate.empty()) return true;
    // Two entries under one name: whichever the index kept, the other one's contents would be
    // dropped without a word (a second "doc.xml" would replace a whole document), so the
    // archive is refused.
    close();
    index_.clear();
    throw project_io_error("Can't open archive: " + (path.empty() ? std::string() : path + ": ") +
                           "two entries are named \"" + duplicate + "\"");
}

bool ZipReader::tryOpen(const std::string& path, bool readIndex) {
    if (stream_ && path == path_) return true;
    close();
    index_.clear();
    auto stream = ZipStreamC::create(path, 0);
    if (!stream) return false;
    if (!openStream(std::move(stream), readIndex, path)) return false;
    path_ = path;
    return true;
}

void ZipReader::open(const std::string& path, bool readIndex) {
    if (!tryOpen(path, readIndex)) throw file_io_error("Can't open archive: " + path);
}

bool ZipReader::tryOpen(std::istream& in, bool readIndex) {
    close();
    index_.clear();
    return openStream(ZipStreamCpp::createReader(in), readIndex, std::string());
}

void ZipReader::open(std::istream& in, bool readIndex) {
    if (!tryOpen(in, readIndex)) throw file_io_error("Can't open archive");
}

bool ZipReader::close() {
    if (!stream_) return true;
    // The stream goes whatever happens below; the engine has forgotten it by then.
    std::unique_ptr<ZipStream> stream = std::move(stream_);
    path_.clear();
    if (buffer_.entryOpen()) {
        if (!file_->closeEntry()) setstate(std::ios_base::failbit);
        buffer_.forgetEntry();
    }
    const bool detached = file_->detach();
    bool result = detached && !fail();
    if (result) result = stream->close();
    return result;
}

std::istream& ZipReader::openFile(const std::string& name) {
    clear();
    const auto it = index_.find(foldZipName(name));
    if (it == index_.end() || !stream_ || !buffer_.openEntry(it->second.index)) {
        setstate(std::ios_base::failbit);
    }
    return *this;
}

std::istream& ZipReader::openFile(uint64_t headerOffset) {
    clear();
    if (!stream_ || !buffer_.openEntryAt(headerOffset)) setstate(std::ios_base::failbit);
    return *this;
}

bool ZipReader::fileInfo(const std::string& name, uint64_t& size, uint64_t& headerOffset) const {
    const auto it = index_.find(foldZipName(name));
    if (it == index_.end()) return false;
    size = it->second.size;
    headerOffset = it->second.header_offset;
    return true;
}

uint64_t ZipReader::fileSize(const std::string& name) const {
    const auto it = index_.find(foldZipName(name));
    return it == index_.end() ? 0 : it->second.size;
}

uint64_t ZipReader::fileOffset(const std::string& name) const {
    const auto it = index_.find(foldZipName(name));
    return it == index_.end() ? 0 : it->second.header_offset;
}

bool ZipReader::readFile(const std::string& name, std::string& text) {
    const uint64_t size = fileSize(name);
    return readString(openFile(name), text, size);
}

void ZipReader::extractFile(const std::string& name, std::string& text) {
    if (!readFile(name, text)) throw file_io_error("Can't unpack file: " + name);
}

std::vector<std::string> ZipReader::fileNames() const {
    std::vector<std::string> names;
    names.reserve(index_.size());
    for (const auto& item : index_) names.push_back(item.first);
    return names;
}

uint64_t ZipReader::totalSize() const {
    // Sizes come from the archive; a damaged one must not wrap the total round to a small one.
    uint64_t total = 0;
    for (const auto& item : index_) {
        total = item.second.size > UINT64_MAX - total ? UINT64_MAX : total + item.second.size;
    }
    return total;
}

}  // namespace quarvel
