#pragma once

#include <cstddef>
#include <exception>
#include <istream>
#include <ostream>

namespace quarvel {

// Binds a codec library's input and output callbacks to a standard stream. The callbacks run
// inside C libraries that cannot unwind C++ exceptions, so every stream exception is caught
// there and kept (the first one only); the reader or writer rethrows it once the library has
// returned its failure. Never owns the streams. One codec object, one thread.
class CodecStream {
public:
    std::streampos start = 0;  // stream position when bound; codec offsets count from here
    std::istream* input = nullptr;
    std::ostream* output = nullptr;

    // Binding forgets an exception kept from an earlier file, so it is never reported again.
    void bindInput(std::istream& stream);
    void bindOutput(std::ostream& stream);
    void bindInputOutput(std::iostream& stream);
    bool isBound() const { return input != nullptr || output != nullptr; }
    // Forgets the streams; a kept exception stays for the rethrow that follows.
    void unbind();

    // Each returns false instead of throwing. read reports a short read through got.
    bool read(void* buffer, size_t size, size_t& got);
    bool write(const void* buffer, size_t size);
    bool flush();

    // Keeps the exception being handled unless one is kept already; for catch blocks.
    void storeCurrent();
    bool hasException() const { return static_cast<bool>(stored_); }
    // Throws the kept exception again; returns when none is kept.
    void rethrow() const;

private:
    std::exception_ptr stored_;
};

}  // namespace quarvel
