#pragma once

#include <exception>
#include <istream>
#include <ostream>

namespace quarvel {

// Binds a codec library's input and output callbacks to standard streams. Positions seen by the
// codec are relative to the position the stream had when it was bound, so a file embedded after
// other data keeps its own offsets. A stream exception raised inside a callback must not cross
// the C library: the first one is kept here and rethrown by the owner after the library call
// fails. Belongs to one reader or writer, used by one thread at a time.
class CodecStream {
public:
    CodecStream() = default;

    void bindInput(std::istream& stream);
    void bindOutput(std::ostream& stream);
    // For a stream that can be read back (a std::iostream), both directions.
    void bindInputOutput(std::iostream& stream);

    std::istream* input() const { return input_; }
    std::ostream* output() const { return output_; }
    std::streamoff start() const { return start_; }

    // Keeps the exception being handled unless one is kept already.
    void storeCurrentException();
    bool hasException() const { return static_cast<bool>(stored_); }
    // Throws the kept exception, if any.
    void rethrow() const;

private:
    std::streamoff start_ = 0;
    std::istream* input_ = nullptr;
    std::ostream* output_ = nullptr;
    std::exception_ptr stored_;
};

}  // namespace quarvel
