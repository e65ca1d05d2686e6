#pragma once

#include "project/zip/zip_reader.h"

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace quarvel {

class ZipFile;
class ZipStream;
class ZipStreamC;

// False at once when out has failed; otherwise writes every byte and says whether out is good.
bool writeString(std::ostream& out, const std::string& text);

// The put area of a ZipWriter, handed to its engine 64 KiB at a time.
class ZipWriter_buffer : public std::basic_streambuf<char> {
public:
    explicit ZipWriter_buffer(ZipFile* file);

    // Closes an open entry first; false when that or starting the new one fails.
    bool openEntry(const std::string& name, int method, int level);
    // Hands the put area over and closes the engine's entry; true when no entry is open.
    bool closeEntry();
    // Forgets an open entry without touching the engine.
    void forgetEntry();

protected:
    int_type overflow(int_type c) override;
    int sync() override;
    pos_type seekoff(off_type offset,
                     std::ios_base::seekdir direction,
                     std::ios_base::openmode mode) override;

private:
    bool flush();
    bool discardStrayBytes();

    static constexpr size_t kChunk = 65536;
    ZipFile* file_;
    std::vector<char> buffer_;
    bool entry_open_ = false;
    uint64_t entry_bytes_ = 0;
    std::mbstate_t state_{};
};

// An output stream that writes a zip archive one entry at a time. An archive created by path is
// written beside it under a temporary name and moved into place only by a successful close, so a
// failed or interrupted save leaves the previous file intact. Once any entry operation has failed
// the stream stays failed and the close reports it. Belongs to one thread at a time.
class ZipWriter : public std::ostream {
public:
    using FileRecord = ZipReader::FileRecord;

    ZipWriter();
    ~ZipWriter() override;
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // 0 stores the entries opened afterwards; 1 to 9 deflate.
    void setCompressionLevel(int level) { level_ = level; }

    // Closes the previous archive first (which may raise). The file's own failures raise
    // "Can't create file".
    bool tryCreate(const std::string& path);
    void create(const std::string& path);
    // The stream must seek (headers are patched in place) and outlive the archive.
    bool tryCreate(std::ostream& out);
    void create(std::ostream& out);

    std::ostream& openFile(const std::string& name, bool compress);
    void closeFile();
    bool tryClose();
    void close();
    // Gives up the archive being written: nothing is moved into place and the temporary goes.
    void abandon();

    // After a successful close: size and header offset of an entry of the archive just written.
    bool fileInfo(const std::string& name, uint64_t& size, uint64_t& headerOffset) const;

private:
    bool start(std::unique_ptr<ZipStream> stream);
    void discardTemporary();

    std::map<std::string, FileRecord> index_;
    int level_ = 6;
    std::string path_;
    // The file actually written: path_ or a temporary beside it; empty over a caller's stream.
    std::string target_;
    std::unique_ptr<ZipStream> stream_;
    ZipStreamC* file_stream_ = nullptr;
    std::unique_ptr<ZipFile> file_;
    ZipWriter_buffer buffer_;
};

}  // namespace quarvel
