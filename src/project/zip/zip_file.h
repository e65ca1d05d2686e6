#pragma once

#include <bzlib.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarvel {

class ZipStream;

// The zip container engine: reads and writes archives (with the 64-bit extensions for archives
// and entries past 4 GiB) over a ZipStream it borrows. Entries are stored, deflated through
// zlib, or (read only) bzip2-compressed. Format errors are reported as false or 0 bytes; errors
// of the stream itself pass through as exceptions. One entry is open at a time, for reading or
// for writing. Not thread-safe: one thread uses an engine at a time.
class ZipFile {
public:
    // One central-directory record as stored; 32-bit fields hold 0xFFFFFFFF where the real
    // value lives in the 64-bit extra block.
    struct DirEntry {
        uint16_t version_made_by = 0;
        uint16_t version_needed = 0;
        uint16_t flags = 0;
        uint16_t method = 0;
        uint16_t modification_time = 0;
        uint16_t modification_date = 0;
        uint32_t crc32 = 0;
        uint32_t compressed_size = 0;
        uint32_t uncompressed_size = 0;
        uint16_t disk_number_start = 0;
        uint16_t internal_attributes = 0;
        uint32_t external_attributes = 0;
        uint32_t local_header_offset = 0;
        std::string name;
        std::string extra;
        std::string comment;
    };

    struct EntryInfo {
        uint64_t compressed_size = 0;
        uint64_t uncompressed_size = 0;
        // Position of the local header in the stream, the archive start included.
        uint64_t header_position = 0;
        std::string name;
        std::string comment;
    };

    ZipFile();
    ~ZipFile();
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;

    // Starts a new archive at the stream's current position.
    bool openForWriting(ZipStream* stream);
    // Attaches an archive; with readDirectory the central directory is read (false when it
    // cannot be), otherwise only entries opened by offset can be read.
    bool openForReading(ZipStream* stream, bool readDirectory);

    size_t entryCount() const { return entries_.size(); }
    bool entryInfo(size_t index, EntryInfo& info) const;
    const std::string& comment() const { return comment_; }

    // Starts an entry: method 0 stores, 8 deflates at level. A null name becomes "-".
    bool createEntry(const char* name, int method, int level);
    // n on success, 0 on failure or when no entry is open for writing.
    size_t write(const char* data, size_t n);

    bool openEntry(size_t index);
    // Opens the entry whose local header lies at offset from the archive start.
    bool openEntryAt(uint64_t offset);
    // Decompressed bytes delivered; 0 at the end of the entry, on an error or without an entry.
    size_t read(char* data, size_t n);

    // Closes the open entry of either kind; false when none is open, when a written entry could
    // not be completed, or when an entry read to its end has the wrong checksum.
    bool closeEntry();
    // Closes the open entry and, for an archive being written, writes its directory once.
    bool close();
    // close, then forgets the stream.
    bool detach();

private:
    void reset();
    bool readDirectory();
    uint64_t findSignature();
    bool streamSize(uint64_t& size);
    bool entrySizes(const DirEntry& entry,
                    uint64_t& compressed,
                    uint64_t& uncompressed,
                    uint64_t& offset) const;
    bool beginReading(uint16_t flags,
                      uint16_t method,
                      uint64_t data_position,
                      uint64_t compressed,
                      uint64_t uncompressed,
                      uint32_t expected_crc);
    bool closeReadEntry();
    bool closeWriteEntry();
    bool finishEntry();
    void setEntrySizes();
    void writeLocalHeader();
    bool flushBuffer();
    bool writeDirectory();
    bool seekTo(uint64_t position);
    bool readAt(uint64_t position, void* data, size_t n);

    ZipStream* stream_ = nullptr;
    std::vector<DirEntry> entries_;
    uint64_t archive_start_ = 0;
    bool writing_ = false;
    const size_t buffer_limit_ = 10485760;
    std::string comment_;
    // Size of the attached stream, learnt once per attach; every range read from the archive is
    // checked against it before it sizes a buffer or positions a read.
    uint64_t stream_size_ = 0;
    bool stream_size_known_ = false;

    // Reading side.
    z_stream inflate_{};
    bz_stream bzip_{};
    std::vector<char> read_buffer_;
    uint32_t read_position_ = 0;
    uint32_t read_fill_ = 0;
    uint32_t read_crc_ = 0;
    uint32_t expected_crc_ = 0;
    uint64_t compressed_left_ = 0;
    uint64_t uncompressed_left_ = 0;
    uint16_t read_method_ = 0;
    bool reading_entry_ = false;

    // Writing side.
    z_stream deflate_{};
    std::vector<char> write_buffer_;
    uint32_t write_fill_ = 0;
    bool flushed_once_ = false;
    DirEntry entry_;
    uint16_t write_method_ = 0;
    uint32_t write_crc_ = 0;
    uint64_t compressed_written_ = 0;
    uint64_t uncompressed_written_ = 0;
    uint64_t entry_offset_ = 0;
    bool writing_entry_ = false;
};

}  // namespace quarvel
