#pragma once

#include <ext/stdio_filebuf.h>

#include <cstddef>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace quarvel {

namespace utf8 {

// A standard file buffer that turns every failure to read, write, seek, flush or close into a
// file_io_error carrying errno and the UTF-8 path. Owned by one of the streams below.
class filebuf : public __gnu_cxx::stdio_filebuf<char> {
public:
    filebuf() = default;
    filebuf(const filebuf&) = delete;
    filebuf& operator=(const filebuf&) = delete;
    // Closes; a failure is written to the standard error stream, never thrown.
    ~filebuf() override;

    // Opens the file by UTF-8 path; throws "Can't open file" / "Can't create file".
    void openPath(const std::string& path, std::ios_base::openmode mode);
    // Closes, throwing "Can't close file" when a file was open and closing it failed.
    void closeReporting();
    const std::string& path() const { return path_; }

protected:
    pos_type seekoff(off_type off,
                     std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    int sync() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;
    int_type underflow() override;
    int_type uflow() override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;

private:
    FILE* handle_ = nullptr;  // the open file; marks that closing must be reported
    std::string path_;        // UTF-8, for messages
};

// The file streams of the system: they open files by UTF-8 path and raise file_io_error for
// every failure. Each owns its filebuf; a stream belongs to one thread at a time. A failed open
// leaves the stream with the file it had before.
class ifstream : public std::istream {
public:
    ifstream();
    explicit ifstream(const char* path, std::ios_base::openmode mode = std::ios_base::in);
    explicit ifstream(const std::string& path, std::ios_base::openmode mode = std::ios_base::in);
    ~ifstream() override;
    ifstream(const ifstream&) = delete;
    ifstream& operator=(const ifstream&) = delete;

    void open(const char* path, std::ios_base::openmode mode = std::ios_base::in);
    void open(const std::string& path, std::ios_base::openmode mode = std::ios_base::in);
    // Raises "Can't close file" when closing an open file fails; the stream state is kept.
    void close();
    bool is_open() const;
};

class ofstream : public std::ostream {
public:
    // bufferSize bytes of output buffer owned by the stream; 0 leaves the library default.
    explicit ofstream(size_t bufferSize = 0);
    ofstream(const char* path, std::ios_base::openmode mode, size_t bufferSize);
    ofstream(const std::string& path, std::ios_base::openmode mode, size_t bufferSize);
    ~ofstream() override;
    ofstream(const ofstream&) = delete;
    ofstream& operator=(const ofstream&) = delete;

    void open(const char* path, std::ios_base::openmode mode = std::ios_base::out);
    void open(const std::string& path, std::ios_base::openmode mode = std::ios_base::out);
    void close();
    bool is_open() const;

private:
    std::vector<char> buffer_;
};

class fstream : public std::iostream {
public:
    fstream();
    explicit fstream(const char* path,
                     std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out);
    explicit fstream(const std::string& path,
                     std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out);
    ~fstream() override;
    fstream(const fstream&) = delete;
    fstream& operator=(const fstream&) = delete;

    void open(const char* path,
              std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out);
    void open(const std::string& path,
              std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out);
    void close();
    bool is_open() const;
};

}  // namespace utf8

// Output streams use this buffer so files are written in large blocks.
constexpr size_t kFileBufferSize = 10485760;

// The whole file as bytes (binary) or as text; file_io_error on any failure.
std::string readFileToString(const std::string& path);
std::string readTextFileToString(const std::string& path);
// Writes data to "<path>.tmp" and moves it over path once complete, so a failed write never
// leaves a half-written file at path; file_io_error on any failure. A path naming a device,
// pipe or symbolic link is written in place, keeping that node.
void writeStringToFile(const std::string& path, const std::string& data);
void writeStringToTextFile(const std::string& path, const std::string& data);

}  // namespace quarvel
