#include "project/zip/zip_file.h"

#include "project/zip/zip_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iostream>

namespace quarvel {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kDirectorySignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kLocalExtraSize = 20;
constexpr size_t kDirectoryHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kMinReadBuffer = 102400;
// The end record may be followed by a comment of up to 65535 bytes.
constexpr uint64_t kEndSearchWindow = 65535 + kEndSize;
// zlib and bzip2 count in 32-bit units.
constexpr size_t kMaxCodecChunk = size_t(1) << 30;

uint16_t get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t get64(const unsigned char* p) {
    return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}

void put16(char* p, uint16_t v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}

void put32(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put64(char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void append16(std::string& s, uint16_t v) {
    char b[2];
    put16(b, v);
    s.append(b, 2);
}

void append64(std::string& s, uint64_t v) {
    char b[8];
    put64(b, v);
    s.append(b, 8);
}

uint32_t crcOf(uint32_t crc, const char* data, size_t n) {
    return static_cast<uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(n)));
}

uint16_t flagsForLevel(int level) {
    if (level == 8 || level == 9) return 0x0002;
    if (level == 2) return 0x0004;
    if (level == 1) return 0x0006;
    return 0;
}

// Walks the blocks of an extra field for the 64-bit values of the fields marked as needed, in
// the fixed order uncompressed size, compressed size, header offset. True only when the walk
// ends exactly at the end of the field and the block held every needed value.
bool parseZip64Extra(const std::string& extra,
                     bool need_uncompressed,
                     bool need_compressed,
                     bool need_offset,
                     uint64_t& uncompressed,
                     uint64_t& compressed,
                     uint64_t& offset) {
    const auto* data = reinterpret_cast<const unsigned char*>(extra.data());
    const size_t size = extra.size();
    if (size == 0) return false;
    size_t pos = 0;
    bool found = false;
    while (pos < size) {
        if (size - pos < 4) return false;
        const uint16_t id = get16(data + pos);
        const size_t block = get16(data + pos + 2);
        pos += 4;
        if (block > size - pos) return false;
        if (id == 1) {
            const size_t needed =
                8 * (size_t(need_uncompressed) + size_t(need_compressed) + size_t(need_offset));
            if (block < needed) return false;
            const unsigned char* value = data + pos;
            if (need_uncompressed) {
                uncompressed = get64(value);
                value += 8;
            }
            if (need_compressed) {
                compressed = get64(value);
                value += 8;
            }
            if (need_offset) offset = get64(value);
            found = true;
        }
        pos += block;
    }
    return found;
}

// a + b <= limit without overflow.
bool fitsWithin(uint64_t a, uint64_t b, uint64_t limit) {
    return a <= limit && b <= limit - a;
}

}  // namespace

ZipFile::ZipFile() = default;

ZipFile::~ZipFile() {
    try {
        detach();
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
    }
    reset();
}

void ZipFile::reset() {
    if (reading_entry_) {
        if (read_method_ == 8) inflateEnd(&inflate_);
        if (read_method_ == 12) BZ2_bzDecompressEnd(&bzip_);
    }
    if (writing_entry_ && write_method_ == 8) deflateEnd(&deflate_);
    stream_ = nullptr;
    entries_.clear();
    reading_entry_ = false;
    writing_entry_ = false;
    writing_ = false;
    stream_size_ = 0;
    stream_size_known_ = false;
}

bool ZipFile::openForWriting(ZipStream* stream) {
    reset();
    stream_ = stream;
    const int64_t start = stream ? stream->tell() : -1;
    archive_start_ = start > 0 ? static_cast<uint64_t>(start) : 0;
    writing_ = true;
    return true;
}

bool ZipFile::openForReading(ZipStream* stream, bool readDirectory) {
    reset();
    stream_ = stream;
    const int64_t start = stream ? stream->tell() : -1;
    archive_start_ = start > 0 ? static_cast<uint64_t>(start) : 0;
    writing_ = false;
    if (readDirectory && !this->readDirectory()) {
        reset();
        return false;
    }
    return stream != nullptr;
}

bool ZipFile::streamSize(uint64_t& size) {
    if (!stream_size_known_) {
        if (!stream_ || !stream_->seek(0, 2)) return false;
        const int64_t end = stream_->tell();
        if (end < 0) return false;
        stream_size_ = static_cast<uint64_t>(end);
        stream_size_known_ = true;
    }
    size = stream_size_;
    return true;
}

bool ZipFile::seekTo(uint64_t position) {
    if (!stream_ || position > static_cast<uint64_t>(INT64_MAX)) return false;
    return stream_->seek(static_cast<int64_t>(position), 0);
}

bool ZipFile::readAt(uint64_t position, void* data, size_t n) {
    if (!seekTo(position)) return false;
    return stream_->read(data, n) == n;
}

uint64_t ZipFile::findSignature() {
    uint64_t size = 0;
    if (!streamSize(size)) return 0;
    const uint64_t window = std::min(size, kEndSearchWindow);
    unsigned char buffer[1028];
    uint64_t back = 4;
    while (back < window) {
        back = std::min<uint64_t>(back + 1024, window);
        const size_t length = static_cast<size_t>(std::min<uint64_t>(back, sizeof(buffer)));
        const uint64_t position = size - back;
        if (!readAt(position, buffer, length)) return 0;
        for (size_t i = length - 4 + 1; i-- > 0;) {
            if (get32(buffer + i) == kEndSignature) return position + i;
        }
    }
    return 0;
}

bool ZipFile::readDirectory() {
    uint64_t p = findSignature();
    if (p == 0) return false;
    unsigned char end[kEndSize];
    if (!readAt(p, end, kEndSize)) return false;
    if (get16(end + 4) != 0 || get16(end + 6) != 0 || get16(end + 8) != get16(end + 10)) {
        return false;
    }
    uint64_t count = get16(end + 10);
    uint64_t directory_size = get32(end + 12);
    uint64_t directory_offset = get32(end + 16);
    const size_t comment_length = get16(end + 20);
    if (comment_length != 0) {
        std::string comment(comment_length, '\0');
        if (stream_->read(&comment[0], comment_length) == comment_length) comment_ = comment;
    }
    // Some writers add the 64-bit records without marking the end record, so a locator right
    // before the end record counts too; otherwise the archive start would come out wrong.
    const bool marked = directory_offset == kMax32 || directory_size == kMax32 || count == 0xFFFF;
    unsigned char locator[kZip64LocatorSize];
    const bool located = p >= kZip64LocatorSize &&
                         readAt(p - kZip64LocatorSize, locator, kZip64LocatorSize) &&
                         get32(locator) == kZip64LocatorSignature;
    if (marked && !located) return false;
    if (located) {
        if (get32(locator + 4) != 0 || get32(locator + 16) != 1) return false;
        const uint64_t locator_position = p - kZip64LocatorSize;
        unsigned char record[kZip64EndSize];
        auto readRecord = [&](uint64_t position) {
            return fitsWithin(position, kZip64EndSize, locator_position) &&
                   readAt(position, record, kZip64EndSize) && get32(record) == kZip64EndSignature;
        };
        // The locator counts from the start of the archive; for an archive behind other bytes
        // the record still sits right before the locator.
        uint64_t record_position = get64(locator + 8);
        if (!readRecord(record_position)) {
            if (locator_position < kZip64EndSize) return false;
            record_position = locator_position - kZip64EndSize;
            if (!readRecord(record_position)) return false;
        }
        if (get32(record + 16) != 0 || get32(record + 20) != 0 ||
            get64(record + 24) != get64(record + 32)) {
            return false;
        }
        count = get64(record + 32);
        directory_size = get64(record + 40);
        directory_offset = get64(record + 48);
        p = record_position;
    }
    // The directory lies before its end record, so its size is bounded by the stream's.
    if (!fitsWithin(directory_offset, directory_size, p)) return false;
    archive_start_ = p - directory_offset - directory_size;
    std::vector<unsigned char> directory(static_cast<size_t>(directory_size));
    if (directory_size > 0 &&
        !readAt(archive_start_ + directory_offset, directory.data(), directory.size())) {
        return false;
    }
    entries_.clear();
    entries_.reserve(
        static_cast<size_t>(std::min<uint64_t>(count, directory_size / kDirectoryHeaderSize)));
    const bool unlimited = count == 0xFFFF;
    size_t pos = 0;
    while (unlimited || entries_.size() < count) {
        const size_t left = directory.size() - pos;
        if (left < kDirectoryHeaderSize) break;
        const unsigned char* h = directory.data() + pos;
        if (get32(h) != kDirectorySignature) break;
        const size_t name_length = get16(h + 28);
        const size_t extra_length = get16(h + 30);
        const size_t comment_len = get16(h + 32);
        const size_t record = kDirectoryHeaderSize + name_length + extra_length + comment_len;
        if (record > left) break;
        DirEntry e;
        e.version_made_by = get16(h + 4);
        e.version_needed = get16(h + 6);
        e.flags = get16(h + 8);
        e.method = get16(h + 10);
        e.modification_time = get16(h + 12);
        e.modification_date = get16(h + 14);
        e.crc32 = get32(h + 16);
        e.compressed_size = get32(h + 20);
        e.uncompressed_size = get32(h + 24);
        e.disk_number_start = get16(h + 34);
        e.internal_attributes = get16(h + 36);
        e.external_attributes = get32(h + 38);
        e.local_header_offset = get32(h + 42);
        const char* text = reinterpret_cast<const char*>(h + kDirectoryHeaderSize);
        e.name.assign(text, name_length);
        e.extra.assign(text + name_length, extra_length);
        e.comment.assign(text + name_length + extra_length, comment_len);
        // A record whose 64-bit values are missing cannot be read; an archive that hides an
        // entry this way is damaged, and dropping the entry would lose it silently.
        uint64_t compressed = 0;
        uint64_t uncompressed = 0;
        uint64_t offset = 0;
        if (!entrySizes(e, compressed, uncompressed, offset)) return false;
        entries_.push_back(std::move(e));
        pos += record;
    }
    // Fewer records than the end record announces, or bytes left over, mean a damaged
    // directory.
    return unlimited || (entries_.size() == count && pos == directory.size());
}

bool ZipFile::entrySizes(const DirEntry& entry,
                         uint64_t& compressed,
                         uint64_t& uncompressed,
                         uint64_t& offset) const {
    compressed = entry.compressed_size;
    uncompressed = entry.uncompressed_size;
    offset = entry.local_header_offset;
    const bool need_u = entry.uncompressed_size == kMax32;
    const bool need_c = entry.compressed_size == kMax32;
    const bool need_o = entry.local_header_offset == kMax32;
    if (!need_u && !need_c && !need_o) return true;
    return parseZip64Extra(entry.extra, need_u, need_c, need_o, uncompressed, compressed, offset);
}

bool ZipFile::entryInfo(size_t index, EntryInfo& info) const {
    if (index >= entries_.size()) return false;
    const DirEntry& entry = entries_[index];
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t offset = 0;
    if (!entrySizes(entry, compressed, uncompressed, offset)) return false;
    info.compressed_size = compressed;
    info.uncompressed_size = uncompressed;
    info.header_position = archive_start_ + offset;
    info.name = entry.name;
    info.comment = entry.comment;
    return true;
}

bool ZipFile::openEntry(size_t index) {
    if ((reading_entry_ || writing_entry_) && !closeEntry()) return false;
    if (index >= entries_.size() || !stream_) return false;
    const DirEntry& entry = entries_[index];
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t offset = 0;
    if (!entrySizes(entry, compressed, uncompressed, offset)) return false;
    if (!fitsWithin(archive_start_, offset, UINT64_MAX - kLocalHeaderSize)) return false;
    const uint64_t header_position = archive_start_ + offset;
    unsigned char h[kLocalHeaderSize];
    if (!readAt(header_position, h, kLocalHeaderSize)) return false;
    const uint16_t flags = get16(h + 6);
    const bool descriptor = (flags & 0x0008) != 0;
    if (get32(h) != kLocalHeaderSignature || get16(h + 8) != entry.method) return false;
    if (!descriptor) {
        if (get32(h + 14) != entry.crc32) return false;
        const uint32_t c = get32(h + 18);
        const uint32_t u = get32(h + 22);
        if ((c != entry.compressed_size && c != kMax32) ||
            (u != entry.uncompressed_size && u != kMax32)) {
            return false;
        }
    }
    if (get16(h + 26) != entry.name.size()) return false;
    const uint64_t data_position =
        header_position + kLocalHeaderSize + get16(h + 26) + get16(h + 28);
    return beginReading(flags, entry.method, data_position, compressed, uncompressed, entry.crc32);
}

bool ZipFile::openEntryAt(uint64_t offset) {
    if ((reading_entry_ || writing_entry_) && !closeEntry()) return false;
    if (!stream_ || !fitsWithin(archive_start_, offset, UINT64_MAX - kLocalHeaderSize)) {
        return false;
    }
    const uint64_t header_position = archive_start_ + offset;
    unsigned char h[kLocalHeaderSize];
    if (!readAt(header_position, h, kLocalHeaderSize)) return false;
    const uint16_t flags = get16(h + 6);
    if (get32(h) != kLocalHeaderSignature || (flags & 0x0008) != 0) return false;
    uint64_t compressed = get32(h + 18);
    uint64_t uncompressed = get32(h + 22);
    const size_t name_length = get16(h + 26);
    const size_t extra_length = get16(h + 28);
    if (compressed == kMax32 || uncompressed == kMax32) {
        std::string name_and_extra(name_length + extra_length, '\0');
        if (name_and_extra.size() > 0 &&
            stream_->read(&name_and_extra[0], name_and_extra.size()) != name_and_extra.size()) {
            return false;
        }
        uint64_t unused = 0;
        if (!parseZip64Extra(name_and_extra.substr(name_length),
                             uncompressed == kMax32,
                             compressed == kMax32,
                             false,
                             uncompressed,
                             compressed,
                             unused)) {
            return false;
        }
    }
    const uint64_t data_position = header_position + kLocalHeaderSize + name_length + extra_length;
    return beginReading(
        flags, get16(h + 8), data_position, compressed, uncompressed, get32(h + 14));
}

bool ZipFile::beginReading(uint16_t flags,
                           uint16_t method,
                           uint64_t data_position,
                           uint64_t compressed,
                           uint64_t uncompressed,
                           uint32_t expected_crc) {
    if ((flags & 0x0001) != 0) return false;
    if (method != 0 && method != 8 && method != 12) return false;
    // Sizes come from the archive: the data must lie inside the stream, and stored data cannot
    // change size, before either sizes a buffer.
    uint64_t size = 0;
    if (!streamSize(size) || !fitsWithin(data_position, compressed, size)) return false;
    if (method == 0 && compressed != uncompressed) return false;
    if (read_buffer_.empty() || read_buffer_.size() < compressed) {
        const uint64_t wanted = std::max<uint64_t>(kMinReadBuffer, compressed + compressed / 2);
        const size_t new_size = static_cast<size_t>(std::min<uint64_t>(buffer_limit_, wanted));
        if (new_size > read_buffer_.size()) read_buffer_.resize(new_size);
    }
    compressed_left_ = compressed;
    uncompressed_left_ = uncompressed;
    read_position_ = 0;
    read_fill_ = 0;
    read_crc_ = 0;
    expected_crc_ = expected_crc;
    if (!seekTo(data_position)) return false;
    if (method == 8) {
        inflate_ = z_stream{};
        if (inflateInit2(&inflate_, -15) != Z_OK) return false;
    } else if (method == 12) {
        bzip_ = bz_stream{};
        if (BZ2_bzDecompressInit(&bzip_, 0, 0) != BZ_OK) return false;
    }
    read_method_ = method;
    reading_entry_ = true;
    return true;
}

size_t ZipFile::read(char* data, size_t n) {
    if (!reading_entry_ || read_buffer_.empty() || !stream_) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, uncompressed_left_));
    if (n == 0) return 0;
    size_t delivered = 0;
    while (delivered < n) {
        if (read_position_ == read_fill_ && compressed_left_ > 0) {
            const size_t chunk =
                static_cast<size_t>(std::min<uint64_t>(compressed_left_, read_buffer_.size()));
            if (stream_->read(read_buffer_.data(), chunk) != chunk) return 0;
            read_position_ = 0;
            read_fill_ = static_cast<uint32_t>(chunk);
            compressed_left_ -= chunk;
        }
        const size_t available = read_fill_ - read_position_;
        char* input = read_buffer_.data() + read_position_;
        char* output = data + delivered;
        const size_t room = std::min(n - delivered, kMaxCodecChunk);
        size_t produced = 0;
        bool end = false;
        if (read_method_ == 0) {
            if (available == 0) break;
            produced = std::min(available, room);
            std::memcpy(output, input, produced);
            read_position_ += static_cast<uint32_t>(produced);
        } else if (read_method_ == 8) {
            inflate_.next_in = reinterpret_cast<Bytef*>(input);
            inflate_.avail_in = static_cast<uInt>(available);
            inflate_.next_out = reinterpret_cast<Bytef*>(output);
            inflate_.avail_out = static_cast<uInt>(room);
            int result = inflate(&inflate_, Z_SYNC_FLUSH);
            if (result >= 0 && inflate_.msg != nullptr) result = Z_DATA_ERROR;
            read_position_ += static_cast<uint32_t>(available - inflate_.avail_in);
            produced = room - inflate_.avail_out;
            if (result == Z_STREAM_END) {
                end = true;
            } else if (result != Z_OK) {
                return 0;
            }
        } else {
            bzip_.next_in = input;
            bzip_.avail_in = static_cast<unsigned>(available);
            bzip_.next_out = output;
            bzip_.avail_out = static_cast<unsigned>(room);
            const int result = BZ2_bzDecompress(&bzip_);
            const size_t consumed = available - bzip_.avail_in;
            read_position_ += static_cast<uint32_t>(consumed);
            produced = room - bzip_.avail_out;
            if (result == BZ_STREAM_END) {
                end = true;
            } else if (result != BZ_OK) {
                return 0;
            } else if (consumed == 0 && produced == 0) {
                // Truncated data: bzip2 waits for input that will never come.
                return 0;
            }
        }
        read_crc_ = crcOf(read_crc_, output, produced);
        uncompressed_left_ -= produced;
        delivered += produced;
        if (end) break;
    }
    // Damaged data must not pass as a complete entry: the last bytes are withheld when the
    // checksum of the whole entry disagrees.
    if (uncompressed_left_ == 0 && read_crc_ != expected_crc_) return 0;
    return delivered;
}

bool ZipFile::closeReadEntry() {
    const bool result = uncompressed_left_ > 0 || read_crc_ == expected_crc_;
    if (read_method_ == 8) inflateEnd(&inflate_);
    if (read_method_ == 12) BZ2_bzDecompressEnd(&bzip_);
    reading_entry_ = false;
    return result;
}

bool ZipFile::createEntry(const char* name, int method, int level) {
    if (method != 0 && method != 8) return false;
    const std::string entry_name = name ? name : "-";
    if (entry_name.size() > 0xFFFF || !stream_) return false;
    if ((reading_entry_ || writing_entry_) && !closeEntry()) return false;
    writing_ = true;
    if (write_buffer_.size() < buffer_limit_) write_buffer_.resize(buffer_limit_);
    write_fill_ = 0;
    write_crc_ = 0;
    compressed_written_ = 0;
    uncompressed_written_ = 0;
    flushed_once_ = false;
    entry_ = DirEntry{};
    entry_.version_made_by = 0;
    entry_.version_needed = 20;
    entry_.flags = flagsForLevel(level);
    entry_.method = static_cast<uint16_t>(method);
    entry_.modification_date = 0x0021;
    entry_.name = entry_name;
    const int64_t position = stream_->tell();
    if (position < 0 || static_cast<uint64_t>(position) < archive_start_) return false;
    entry_offset_ = static_cast<uint64_t>(position) - archive_start_;
    writeLocalHeader();
    if (method == 8) {
        deflate_ = z_stream{};
        if (deflateInit2(&deflate_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            return false;
        }
    }
    write_method_ = static_cast<uint16_t>(method);
    writing_entry_ = true;
    return true;
}

void ZipFile::writeLocalHeader() {
    const std::string& name = entry_.name;
    const size_t header_size = kLocalHeaderSize + name.size() + kLocalExtraSize;
    if (write_buffer_.size() < header_size) write_buffer_.resize(header_size);
    const bool fits = compressed_written_ < kMax32 && uncompressed_written_ < kMax32;
    char* h = write_buffer_.data();
    put32(h, kLocalHeaderSignature);
    put16(h + 4, 45);
    put16(h + 6, entry_.flags);
    put16(h + 8, entry_.method);
    put16(h + 10, entry_.modification_time);
    put16(h + 12, entry_.modification_date);
    put32(h + 14, entry_.crc32);
    put32(h + 18, fits ? static_cast<uint32_t>(compressed_written_) : kMax32);
    put32(h + 22, fits ? static_cast<uint32_t>(uncompressed_written_) : kMax32);
    put16(h + 26, static_cast<uint16_t>(name.size()));
    put16(h + 28, kLocalExtraSize);
    std::memcpy(h + kLocalHeaderSize, name.data(), name.size());
    char* extra = h + kLocalHeaderSize + name.size();
    put16(extra, 1);
    put16(extra + 2, 16);
    put64(extra + 4, fits ? 0 : uncompressed_written_);
    put64(extra + 12, fits ? 0 : compressed_written_);
    write_fill_ = std::max<uint32_t>(write_fill_, static_cast<uint32_t>(header_size));
}

bool ZipFile::flushBuffer() {
    if (write_fill_ == 0) return true;
    if (!stream_ || stream_->write(write_buffer_.data(), write_fill_) != write_fill_) return false;
    write_fill_ = 0;
    flushed_once_ = true;
    return true;
}

size_t ZipFile::write(const char* data, size_t n) {
    if (!writing_entry_ || !stream_) return 0;
    write_crc_ = crcOf(write_crc_, data, n);
    const size_t capacity = write_buffer_.size();
    if (write_method_ == 0) {
        size_t done = 0;
        while (done < n) {
            if (write_fill_ == capacity && !flushBuffer()) return 0;
            const size_t chunk = std::min(n - done, capacity - write_fill_);
            std::memcpy(write_buffer_.data() + write_fill_, data + done, chunk);
            write_fill_ += static_cast<uint32_t>(chunk);
            done += chunk;
        }
        compressed_written_ += n;
    } else {
        size_t done = 0;
        while (done < n) {
            const size_t chunk = std::min(n - done, kMaxCodecChunk);
            deflate_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + done));
            deflate_.avail_in = static_cast<uInt>(chunk);
            while (deflate_.avail_in > 0) {
                if (write_fill_ == capacity && !flushBuffer()) return 0;
                const size_t room = capacity - write_fill_;
                deflate_.next_out = reinterpret_cast<Bytef*>(write_buffer_.data() + write_fill_);
                deflate_.avail_out = static_cast<uInt>(room);
                const int result = deflate(&deflate_, Z_NO_FLUSH);
                if (result != Z_OK && result != Z_BUF_ERROR) return 0;
                const size_t produced = room - deflate_.avail_out;
                write_fill_ += static_cast<uint32_t>(produced);
                compressed_written_ += produced;
            }
            done += chunk;
        }
    }
    uncompressed_written_ += n;
    return n;
}

bool ZipFile::finishEntry() {
    if (write_method_ != 8) return true;
    const size_t capacity = write_buffer_.size();
    deflate_.next_in = nullptr;
    deflate_.avail_in = 0;
    for (;;) {
        if (write_fill_ == capacity && !flushBuffer()) return false;
        const size_t room = capacity - write_fill_;
        deflate_.next_out = reinterpret_cast<Bytef*>(write_buffer_.data() + write_fill_);
        deflate_.avail_out = static_cast<uInt>(room);
        const int result = deflate(&deflate_, Z_FINISH);
        const size_t produced = room - deflate_.avail_out;
        write_fill_ += static_cast<uint32_t>(produced);
        compressed_written_ += produced;
        if (result == Z_STREAM_END) return true;
        if (result != Z_OK && result != Z_BUF_ERROR) return false;
        if (result == Z_BUF_ERROR && produced == 0 && write_fill_ < capacity) return false;
    }
}

void ZipFile::setEntrySizes() {
    const uint64_t u = uncompressed_written_;
    const uint64_t c = compressed_written_;
    const uint64_t o = entry_offset_;
    entry_.uncompressed_size = u >= kMax32 ? kMax32 : static_cast<uint32_t>(u);
    entry_.compressed_size = c >= kMax32 ? kMax32 : static_cast<uint32_t>(c);
    entry_.local_header_offset = o >= kMax32 ? kMax32 : static_cast<uint32_t>(o);
    std::string values;
    if (u >= kMax32) append64(values, u);
    if (c >= kMax32) append64(values, c);
    if (o >= kMax32) append64(values, o);
    entry_.extra.clear();
    if (!values.empty()) {
        append16(entry_.extra, 1);
        append16(entry_.extra, static_cast<uint16_t>(values.size()));
        entry_.extra += values;
    }
}

bool ZipFile::closeWriteEntry() {
    const bool finished = finishEntry();
    writing_entry_ = false;
    const int data_type = deflate_.data_type;
    if (write_method_ == 8) deflateEnd(&deflate_);
    if (!finished) return false;
    if (uncompressed_written_ >= kMax32 || compressed_written_ >= kMax32 ||
        entry_offset_ >= kMax32) {
        entry_.version_made_by = 45;
        entry_.version_needed = 45;
    }
    entry_.crc32 = write_crc_;
    entry_.internal_attributes = (write_method_ == 8 && data_type == Z_TEXT) ? 1 : 0;
    setEntrySizes();
    entries_.push_back(entry_);
    if (!flushed_once_) {
        writeLocalHeader();
        return flushBuffer();
    }
    // The header went out before the sizes were known: patch it in place.
    if (!flushBuffer() || !stream_) return false;
    write_fill_ = 0;
    writeLocalHeader();
    const int64_t position = stream_->tell();
    if (position < 0 || !seekTo(archive_start_ + entry_offset_)) return false;
    const bool header_written = flushBuffer();
    const bool back = stream_->seek(position, 0);
    return header_written && back;
}

bool ZipFile::closeEntry() {
    if (reading_entry_) return closeReadEntry();
    if (writing_entry_) return closeWriteEntry();
    return false;
}

bool ZipFile::writeDirectory() {
    if (!stream_) return false;
    const int64_t position = stream_->tell();
    if (position < 0 || static_cast<uint64_t>(position) < archive_start_) return false;
    const uint64_t directory_offset = static_cast<uint64_t>(position) - archive_start_;
    uint64_t directory_size = 0;
    for (const DirEntry& e : entries_) {
        directory_size += kDirectoryHeaderSize + e.name.size() + e.extra.size() + e.comment.size();
    }
    const uint64_t count = entries_.size();
    const bool zip64 =
        directory_size > 0xFFFFFFFEu || directory_offset > 0xFFFFFFFEu || count > 65534;
    const size_t total = static_cast<size_t>(directory_size) +
                         (zip64 ? kZip64EndSize + kZip64LocatorSize : 0) + kEndSize +
                         comment_.size();
    std::vector<char> block(total, '\0');
    char* p = block.data();
    for (const DirEntry& e : entries_) {
        put32(p, kDirectorySignature);
        put16(p + 4, e.version_made_by);
        put16(p + 6, e.version_needed);
        put16(p + 8, e.flags);
        put16(p + 10, e.method);
        put16(p + 12, e.modification_time);
        put16(p + 14, e.modification_date);
        put32(p + 16, e.crc32);
        put32(p + 20, e.compressed_size);
        put32(p + 24, e.uncompressed_size);
        put16(p + 28, static_cast<uint16_t>(e.name.size()));
        put16(p + 30, static_cast<uint16_t>(e.extra.size()));
        put16(p + 32, static_cast<uint16_t>(e.comment.size()));
        put16(p + 34, e.disk_number_start);
        put16(p + 36, e.internal_attributes);
        put32(p + 38, e.external_attributes);
        put32(p + 42, e.local_header_offset);
        p += kDirectoryHeaderSize;
        std::memcpy(p, e.name.data(), e.name.size());
        p += e.name.size();
        std::memcpy(p, e.extra.data(), e.extra.size());
        p += e.extra.size();
        std::memcpy(p, e.comment.data(), e.comment.size());
        p += e.comment.size();
    }
    if (zip64) {
        put32(p, kZip64EndSignature);
        put64(p + 4, 44);
        put16(p + 12, 45);
        put16(p + 14, 45);
        put32(p + 16, 0);
        put32(p + 20, 0);
        put64(p + 24, count);
        put64(p + 32, count);
        put64(p + 40, directory_size);
        put64(p + 48, directory_offset);
        p += kZip64EndSize;
        put32(p, kZip64LocatorSignature);
        put32(p + 4, 0);
        put64(p + 8, directory_offset + directory_size);
        put32(p + 16, 1);
        p += kZip64LocatorSize;
    }
    const uint16_t capped_count = static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF));
    put32(p, kEndSignature);
    put16(p + 8, capped_count);
    put16(p + 10, capped_count);
    put32(p + 12, static_cast<uint32_t>(std::min<uint64_t>(directory_size, kMax32)));
    put32(p + 16, static_cast<uint32_t>(std::min<uint64_t>(directory_offset, kMax32)));
    put16(p + 20, static_cast<uint16_t>(std::min<size_t>(comment_.size(), 0xFFFF)));
    std::memcpy(p + kEndSize, comment_.data(), comment_.size());
    return stream_->write(block.data(), block.size()) == block.size();
}

bool ZipFile::close() {
    bool result = true;
    if (reading_entry_ || writing_entry_) result = closeEntry();
    if (writing_) {
        writing_ = false;
        if (!writeDirectory()) result = false;
    }
    return result;
}

bool ZipFile::detach() {
    // The stream is forgotten even when closing raises: its owner deletes it right after.
    struct Forget {
        ZipFile* file;
        ~Forget() {
            if (file->reading_entry_ || file->writing_entry_) {
                file->stream_ = nullptr;
                file->closeEntry();
            }
            file->stream_ = nullptr;
            file->writing_ = false;
        }
    } forget{this};
    return close();
}

}  // namespace quarvel
