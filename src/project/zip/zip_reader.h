#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace quarvel {

class ZipFile;
class ZipStream;

// Reads exactly n bytes into text. For n = 0 true at once, text unchanged; false (text
// unchanged) when the stream fails or holds fewer than n bytes. Memory grows with the bytes
// that actually arrive, so a size taken from a damaged archive cannot reserve more.
bool readString(std::istream& in, std::string& text, uint64_t n);

// The get area of a ZipReader over the entry open in its engine; keeps 8 bytes for putback.
class ZipReader_buffer : public std::basic_streambuf<char> {
public:
    explicit ZipReader_buffer(ZipFile* file);

    // Closes an open entry, then opens the one at that directory index or header offset.
    bool openEntry(int64_t index);
    bool openEntryAt(uint64_t offset);
    // Forgets the open entry (the engine closes it) and empties the get area.
    void forgetEntry();
    bool entryOpen() const { return entry_open_; }

protected:
    int_type underflow() override;

private:
    void closeOpenEntry();

    static constexpr size_t kPutback = 8;
    static constexpr size_t kChunk = 65536;
    ZipFile* file_;
    std::vector<char> buffer_;
    bool entry_open_ = false;
};

// An input stream over the entries of a zip archive: open the archive, then one entry at a time
// by name (case folded) or by the offset of its local header. Entry failures set the stream's
// state; archive failures raise file_io_error. Belongs to one thread at a time.
class ZipReader : public std::istream {
public:
    struct FileRecord {
        int64_t index = 0;
        uint64_t header_offset = 0;
        uint64_t size = 0;
    };

    ZipReader();
    ~ZipReader() override;
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Opening the path that is already open does nothing. Without the index only entries
    // opened by offset can be read. The file's own failures raise "Can't open file"; an
    // archive holding two entries of one name (case folded) raises project_io_error.
    bool tryOpen(const std::string& path, bool readIndex);
    void open(const std::string& path, bool readIndex);
    // The stream must outlive the archive.
    bool tryOpen(std::istream& in, bool readIndex);
    void open(std::istream& in, bool readIndex);
    bool close();

    std::istream& openFile(const std::string& name);
    std::istream& openFile(uint64_t headerOffset);

    bool fileInfo(const std::string& name, uint64_t& size, uint64_t& headerOffset) const;
    uint64_t fileSize(const std::string& name) const;
    uint64_t fileOffset(const std::string& name) const;
    bool readFile(const std::string& name, std::string& text);
    // readFile or file_io_error "Can't unpack file: <name>".
    void extractFile(const std::string& name, std::string& text);
    // Folded names in index order.
    std::vector<std::string> fileNames() const;
    uint64_t totalSize() const;

private:
    // Raises project_io_error, naming path, for an archive with two entries of one name.
    bool openStream(std::unique_ptr<ZipStream> stream, bool readIndex, const std::string& path);

    std::map<std::string, FileRecord> index_;
    std::string path_;
    std::unique_ptr<ZipStream> stream_;
    std::unique_ptr<ZipFile> file_;
    ZipReader_buffer buffer_;
};

}  // namespace quarvel
