#pragma once

#include "gpu/opencl/kernel_arg.h"
#include "gpu/work_size.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace quarvel {
namespace ocl {

class OpenCLEngine;
class OpenCLKernel;

// One prebuilt program binary (a SPIR module) for devices of one address width and OpenCL
// version. Points at constant data; owns nothing.
struct VersionedBinary {
    const void* data;
    size_t size;
    int addressBits;
    int versionMajor;
    int versionMinor;

    VersionedBinary(
        const void* data, size_t size, int addressBits, int versionMajor, int versionMinor)
        : data(data),
          size(size),
          addressBits(addressBits),
          versionMajor(versionMajor),
          versionMinor(versionMinor) {}
};

// One OpenCL program: its OpenCL C source, when the program carries one, and its prebuilt
// binaries in order of preference. A program with source builds from it; one without builds
// from the first binary that fits the device. Ids come from a process-wide counter, so engines
// keep their built programs by id. Immutable after construction; lives until exit.
class ProgramInfo {
public:
    ProgramInfo(const std::vector<const VersionedBinary*>& binaries,
                const std::string& name,
                const char* source = nullptr);

    int id;
    std::vector<const VersionedBinary*> binaries;
    std::string name;  // the engine announces a fresh build only for programs without a name
    const char* source;

    // The first binary that fits the engine's device: same address width and a version not
    // above the device's. Throws ocl_exception "No SPIR version for ..." when none fits.
    const VersionedBinary* chooseBinary(const OpenCLEngine& engine) const;
};

// At most this many arguments reach one kernel.
constexpr size_t kMaxKernelArgs = 41;

// One kernel function of a program, declared statically by the module that launches it. The
// built kernel lives in each engine, keyed by id.
class KernelInfo {
public:
    KernelInfo(const ProgramInfo* program, const char* name);
    KernelInfo(const ProgramInfo* program, const std::string& name);

    const ProgramInfo* program;
    int id;
    std::string name;

    // The kernel built on the engine, building its program on first use; owned by the engine.
    OpenCLKernel* getKernel(OpenCLEngine& engine) const;
    // The kernel's own work-group limit on the calling thread's OpenCL context.
    size_t maxWorkGroupSize() const;

    // One synchronous launch on the calling thread's OpenCL context with the given arguments
    // (KernelArg or anything a KernelArg is made from), in index order.
    template <class... Args>
    void run(const gpu::WorkSize& ws, const Args&... args) const {
        static_assert(sizeof...(Args) <= kMaxKernelArgs, "too many kernel arguments");
        const std::array<KernelArg, sizeof...(Args)> list{KernelArg(args)...};
        launch(ws, list.data(), list.size(), false);
    }
    // The same launch cut into pieces of at most 1,000,000 work items.
    template <class... Args>
    void runTiled(const gpu::WorkSize& ws, const Args&... args) const {
        static_assert(sizeof...(Args) <= kMaxKernelArgs, "too many kernel arguments");
        const std::array<KernelArg, sizeof...(Args)> list{KernelArg(args)...};
        launch(ws, list.data(), list.size(), true);
    }

private:
    void launch(const gpu::WorkSize& ws, const KernelArg* args, size_t count, bool tiled) const;
};

// The pieces of a tiled launch: the tile extents chosen for a launch of `global` items in
// groups of `local`, at most `limit` items per piece unless a tile is already one group wide.
void tileSizes(const size_t local[3], const size_t global[3], size_t limit, size_t tile[3]);

}  // namespace ocl
}  // namespace quarvel
