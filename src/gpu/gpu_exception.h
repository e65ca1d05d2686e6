#pragma once

#include <stdexcept>
#include <string>

namespace quarvel {
namespace gpu {

// Every failure of the GPU layer. Callers catch gpu_bad_alloc first (retry in smaller pieces or
// skip the GPU step), then gpu_exception (fall back to the processor). The message is the whole
// text; no class adds anything to it.
class gpu_exception : public std::runtime_error {
public:
    explicit gpu_exception(const std::string& message) : std::runtime_error(message) {}
};

// Device memory ran out; never thrown as itself, only as one of the backend forms.
class gpu_bad_alloc : public gpu_exception {
public:
    explicit gpu_bad_alloc(const std::string& message) : gpu_exception(message) {}
};

// Throws gpu_exception "Failure at <file>:<line>", followed by ": <message>" when the message is
// not empty. `file` is the raising source file as the compiler names it.
[[noreturn]] void throwFailure(const std::string& file, int line, const std::string& message);

}  // namespace gpu

namespace cuda {

class cuda_exception : public gpu::gpu_exception {
public:
    explicit cuda_exception(const std::string& message) : gpu::gpu_exception(message) {}
};

class cuda_bad_alloc : public gpu::gpu_bad_alloc {
public:
    explicit cuda_bad_alloc(const std::string& message) : gpu::gpu_bad_alloc(message) {}
};

}  // namespace cuda

namespace ocl {

class ocl_exception : public gpu::gpu_exception {
public:
    explicit ocl_exception(const std::string& message) : gpu::gpu_exception(message) {}
};

class ocl_bad_alloc : public gpu::gpu_bad_alloc {
public:
    explicit ocl_bad_alloc(const std::string& message) : gpu::gpu_bad_alloc(message) {}
};

}  // namespace ocl
}  // namespace quarvel
