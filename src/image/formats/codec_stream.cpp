#include "image/formats/codec_stream.h"

namespace quarvel {

namespace {

std::streamoff positionOrZero(std::streampos p) {
    const std::streamoff off = p;
    return off < 0 ? 0 : off;
}

}  // namespace

void CodecStream::bindInput(std::istream& stream) {
    start_ = positionOrZero(stream.tellg());
    input_ = &stream;
    output_ = nullptr;
}

void CodecStream::bindOutput(std::ostream& stream) {
    start_ = positionOrZero(stream.tellp());
    output_ = &stream;
    input_ = nullptr;
}

void CodecStream::bindInputOutput(std::iostream& stream) {
    start_ = positionOrZero(stream.tellp());
    input_ = &stream;
    output_ = &stream;
}

void CodecStream::storeCurrentException() {
    if (!stored_) stored_ = std::current_exception();
}

void CodecStream::rethrow() const {
    if (stored_) std::rethrow_exception(stored_);
}

}  // namespace quarvel
