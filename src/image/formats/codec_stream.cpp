#include "image/formats/codec_stream.h"

namespace quarvel {

void CodecStream::bindInput(std::istream& stream) {
    stored_ = nullptr;
    input = &stream;
    output = nullptr;
    try {
        start = stream.tellg();
    } catch (...) {
        storeCurrent();
        start = 0;
    }
}

void CodecStream::bindOutput(std::ostream& stream) {
    stored_ = nullptr;
    output = &stream;
    input = nullptr;
    try {
        start = stream.tellp();
    } catch (...) {
        storeCurrent();
        start = 0;
    }
}

void CodecStream::bindInputOutput(std::iostream& stream) {
    stored_ = nullptr;
    input = &stream;
    output = &stream;
    try {
        start = stream.tellp();
    } catch (...) {
        storeCurrent();
        start = 0;
    }
}

void CodecStream::unbind() {
    start = 0;
    input = nullptr;
    output = nullptr;
}

bool CodecStream::read(void* buffer, size_t size, size_t& got) {
    got = 0;
    if (input == nullptr) return false;
    try {
        input->read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
        got = static_cast<size_t>(input->gcount());
        return true;
    } catch (...) {
        storeCurrent();
        return false;
    }
}

bool CodecStream::write(const void* buffer, size_t size) {
    if (output == nullptr) return false;
    try {
        output->write(static_cast<const char*>(buffer), static_cast<std::streamsize>(size));
        return !output->bad();
    } catch (...) {
        storeCurrent();
        return false;
    }
}

bool CodecStream::flush() {
    if (output == nullptr) return false;
    try {
        output->flush();
        return !output->bad();
    } catch (...) {
        storeCurrent();
        return false;
    }
}

void CodecStream::storeCurrent() {
    if (!stored_) stored_ = std::current_exception();
}

void CodecStream::rethrow() const {
    if (stored_) std::rethrow_exception(stored_);
}

}  // namespace quarvel
