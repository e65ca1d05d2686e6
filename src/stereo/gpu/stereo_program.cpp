#include "stereo/gpu/stereo_program.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "image/data_type.h"

#include <climits>
#include <map>
#include <mutex>

namespace quarvel {
namespace gpu {
namespace detail {
extern const char kStereoCommonSource[];
extern const char kStereoTransposeSource[];
extern const char kStereoCensusSource[];
extern const char kStereoHammingSource[];
extern const char kStereoSgSource[];
extern const char kStereoWtaSource[];
extern const char kStereoDisparityRangeSource[];
extern const char kStereoLrCheckSource[];
extern const char kStereoDownscaleSource[];
extern const char kStereoDogFilterSource[];
extern const char kStereoFiltersSource[];
extern const char kStereoCameraSource[];
extern const char kStereoDepthBuilderSource[];
}  // namespace detail
}  // namespace gpu

namespace stereo {

const ocl::ProgramInfo* stereoProgram() {
    // The common file comes first: it defines what the other families share.
    static const std::string source =
        std::string(gpu::detail::kStereoCommonSource) + "\n" + gpu::detail::kStereoTransposeSource +
        "\n" + gpu::detail::kStereoCensusSource + "\n" + gpu::detail::kStereoHammingSource + "\n" +
        gpu::detail::kStereoSgSource + "\n" + gpu::detail::kStereoWtaSource + "\n" +
        gpu::detail::kStereoDisparityRangeSource + "\n" + gpu::detail::kStereoLrCheckSource + "\n" +
        gpu::detail::kStereoDownscaleSource + "\n" + gpu::detail::kStereoDogFilterSource + "\n" +
        gpu::detail::kStereoFiltersSource + "\n" + gpu::detail::kStereoCameraSource + "\n" +
        gpu::detail::kStereoDepthBuilderSource;
    static const ocl::ProgramInfo program({}, "", source.c_str());
    return &program;
}

const ocl::KernelInfo& stereoKernel(const std::string& name) {
    // Records are never removed, so references stay valid after the lock is released.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<ocl::KernelInfo>> records;
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = records[name];
    if (!slot) slot = std::make_unique<ocl::KernelInfo>(stereoProgram(), name);
    return *slot;
}

const char* stereoTypeSuffix(int data_type) {
    switch (data_type) {
        case kDataTypeUInt8:
            return "uchar";
        case kDataTypeUInt16:
            return "ushort";
        case kDataTypeUInt32:
            return "uint";
        case kDataTypeFloat32:
            return "float";
        default:
            throwUnsupportedDataType(data_type);
    }
}

int stereoBackend() {
    gpu::Context context;
    const int backend = context.type();
    return backend == gpu::kBackendOpenCL || backend == gpu::kBackendCuda ? backend
                                                                          : gpu::kBackendNone;
}

CUstream_st* stereoStream() {
    return gpu::Context().cudaStream();
}

int stereoInt(long long value, const char* what) {
    if (value < INT_MIN || value > INT_MAX) {
        throw gpu::gpu_exception(std::string(what) + " " + std::to_string(value) +
                                 " does not fit the 32-bit indices of the stereo kernels");
    }
    return static_cast<int>(value);
}

}  // namespace stereo
}  // namespace quarvel
