#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>

namespace quarvel {

// A positioned byte stream under the zip engine. The engine never owns it: the archive streams
// create one per open archive and delete it after detaching the engine and closing it.
class ZipStream {
public:
    virtual ~ZipStream() = default;
    // Up to n bytes; the count actually read.
    virtual size_t read(void* buffer, size_t n) = 0;
    // The count written; fewer than n means failure.
    virtual size_t write(const void* data, size_t n) = 0;
    // The current position, -1 when there is none.
    virtual int64_t tell() = 0;
    // origin 0 from the start, 1 from the current position, 2 from the end; others give false.
    virtual bool seek(int64_t offset, int origin) = 0;
    virtual bool close() = 0;
};

// A file opened by its UTF-8 path. System failures raise file_io_error with the path, so the
// user learns which file and why; the destructor closes the file and only logs a failure.
class ZipStreamC : public ZipStream {
public:
    ZipStreamC() = default;
    ~ZipStreamC() override;
    ZipStreamC(const ZipStreamC&) = delete;
    ZipStreamC& operator=(const ZipStreamC&) = delete;

    // mode 0 reads, 1 creates (truncating), 2 appends; another mode gives false. Raises
    // "Can't create file" (mode 1) or "Can't open file" when the system refuses.
    bool open(const std::string& path, int mode);
    // A new stream opened on path, or null when open gives false.
    static std::unique_ptr<ZipStreamC> create(const std::string& path, int mode);

    size_t read(void* buffer, size_t n) override;
    size_t write(const void* data, size_t n) override;
    int64_t tell() override;
    bool seek(int64_t offset, int origin) override;
    bool close() override;

    // Pushes written bytes through to the disk, so a file renamed into place afterwards is
    // complete even after a power cut; raises "Can't write file" on failure.
    void flushToDisk();
    const std::string& path() const { return path_; }

private:
    FILE* file_ = nullptr;
    std::string path_;
};

// Borrows a caller's stream, which must outlive it; reports failures by results, never raises.
// Exactly one of the two stream pointers is set.
class ZipStreamCpp : public ZipStream {
public:
    static std::unique_ptr<ZipStreamCpp> createReader(std::istream& in);
    static std::unique_ptr<ZipStreamCpp> createWriter(std::ostream& out);

    size_t read(void* buffer, size_t n) override;
    size_t write(const void* data, size_t n) override;
    int64_t tell() override;
    bool seek(int64_t offset, int origin) override;
    bool close() override;

private:
    ZipStreamCpp(std::istream* in, std::ostream* out) : in_(in), out_(out) {}

    std::istream* in_ = nullptr;
    std::ostream* out_ = nullptr;
};

}  // namespace quarvel
