#include "gpu/cuda_kernels.h"

#include "gpu/cuda_driver.h"
#include "gpu/detail/cuda_runtime.h"

namespace quarvel {
namespace cuda {

void checkKernel(CUstream_st* stream, int line) {
    checkError(cudart::getLastError(), line, "Kernel failed: ");
    checkError(cudart::streamSynchronize(stream), line, "Kernel failed: ");
}

}  // namespace cuda
}  // namespace quarvel
