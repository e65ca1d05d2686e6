#include "core/exceptions.h"

#include "core/mutex.h"

#include <new>
#include <typeinfo>

namespace quarvel {

namespace {

// One lock for all StoredException objects; built on first use so that a loop running during
// static initialisation finds it ready.
Mutex& storedExceptionLock() {
    static Mutex lock;
    return lock;
}

int codeFor(const std::exception& e) {
    const std::type_info& type = typeid(e);
    if (type == typeid(std::bad_alloc)) return 2;
    if (type == typeid(std::runtime_error)) return 3;
    if (type == typeid(aborted)) return 4;
    if (type == typeid(memory_error)) return 5;
    if (type == typeid(opencl_not_found)) return 6;
    if (type == typeid(project_io_error)) return 7;
    if (type == typeid(vertical_datum_missing)) return 8;
    if (type == typeid(vertical_datum_range)) return 9;
    return 1;
}

}  // namespace

void throwFileError(const std::string& text, int error_number, const std::string& path) {
    if (error_number == 0) {
        throw file_io_error(text + ": " + path, std::error_code(0, std::system_category()));
    }
    const std::error_code code(error_number, std::system_category());
    throw file_io_error(
        text + ": " + code.message() + " (" + std::to_string(error_number) + "): " + path, code);
}

void StoredException::store(const std::exception& e) {
    MutexLock guard(storedExceptionLock());
    if (code.load() != 0) return;
    text = e.what();
    code.store(codeFor(e), std::memory_order_release);
}

void StoredException::storeUnknown() {
    MutexLock guard(storedExceptionLock());
    if (code.load() != 0) return;
    text.clear();
    code.store(1, std::memory_order_release);
}

void StoredException::clear() {
    code.store(0);
    text.clear();
}

std::string StoredException::message() const {
    if (!text.empty()) return text;
    if (code.load() != 0) return "Unexpected error";
    return std::string();
}

void StoredException::rethrow() const {
    switch (code.load()) {
        case 1:
            throw std::runtime_error(text.empty() ? std::string("Unexpected error") : text);
        case 2:
            throw std::bad_alloc();
        case 3:
            throw std::runtime_error(text);
        case 4:
            throw aborted();
        case 5:
            throw memory_error(text);
        case 6:
            throw opencl_not_found();
        case 7:
            throw project_io_error(text, std::error_code(0, std::system_category()));
        case 8:
            throw vertical_datum_missing();
        case 9:
            throw vertical_datum_range();
        default:
            return;
    }
}

}  // namespace quarvel
