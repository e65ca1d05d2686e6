// The host side of every stereo kernel launch: the grid and block of the shared launch size,
// the launch on the context's stream, and the check after it, which reports the wrapper's own
// fixed line number.
#pragma once

#include "gpu/cuda_kernels.h"
#include "gpu/work_size.h"

#include <cuda_runtime.h>

#include <cstddef>
#include <utility>

namespace quarvel {
namespace cuda {
namespace {

template <class... P, class... A>
void launchStereoKernel(void (*kernel)(P...),
                        const gpu::WorkSize& ws,
                        size_t sharedBytes,
                        CUstream_st* stream,
                        int line,
                        A&&... args) {
    const gpu::dim3& b = ws.cuBlockSize();
    const gpu::dim3& g = ws.cuGridSize();
    kernel<<<::dim3(g.x, g.y, g.z), ::dim3(b.x, b.y, b.z), sharedBytes, stream>>>(
        std::forward<A>(args)...);
    checkKernel(stream, line);
}

}  // namespace
}  // namespace cuda
}  // namespace quarvel
