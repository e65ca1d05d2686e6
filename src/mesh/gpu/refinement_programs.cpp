#include "mesh/gpu/refinement_programs.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/engine.h"
#include "gpu/opencl/program_info.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quarvel {
namespace gpu {
namespace detail {
extern const char kRefineCommonSource[];
extern const char kRefineCameraSource[];
extern const char kRefineFillMemorySource[];
extern const char kRefineRasterizationSource[];
extern const char kRefineWarpImageSource[];
extern const char kRefineImageZnccSource[];
extern const char kRefinePhotometricGradientSource[];
extern const char kRefineUpdateMeshSource[];
}  // namespace detail
}  // namespace gpu

namespace ocl {

template <>
std::string typeName<unsigned char>() {
    return "uchar";
}
template <>
std::string typeName<unsigned short>() {
    return "ushort";
}
template <>
std::string typeName<unsigned int>() {
    return "uint";
}
template <>
std::string typeName<float>() {
    return "float";
}

}  // namespace ocl

namespace gpu {
namespace {

// The typed programs are one text built once per pixel type: a prelude names the sample type,
// its conversions and the kernel names that carry the type.
template <class T>
std::string typedPrelude() {
    const std::string type = ocl::typeName<T>();
    return "typedef " + type + " pixel_t;\n#define adopt_color_pixel adopt_color_" + type +
           "\n#define rounded_cast_pixel rounded_cast_" + type +
           "\n#define FILL_MEMORY_KERNEL fill_memory_" + type +
           "\n#define WARP_IMAGE_KERNEL warpImage_" + type +
           "\n#define CALC_ZNCC_C1_KERNEL calcZNCC_c1_" + type +
           "\n#define CALC_ZNCC_C3_KERNEL calcZNCC_c3_" + type +
           "\n#define CALC_DZNCC_C1_KERNEL calcDZNCC_c1_" + type +
           "\n#define CALC_DZNCC_C3_KERNEL calcDZNCC_c3_" + type +
           "\n#define PHOTOMETRIC_GRADIENT_C1_KERNEL photometricGradient_c1_" + type +
           "\n#define PHOTOMETRIC_GRADIENT_C3_KERNEL photometricGradient_c3_" + type + "\n";
}

std::string helpers() {
    return std::string(detail::kRefineCommonSource) + "\n" + detail::kRefineCameraSource + "\n";
}

// A program descriptor holding its own source text; no prebuilt binaries are carried, so every
// device builds from the text.
struct SourceProgram {
    std::string source;
    ocl::ProgramInfo info;
    SourceProgram(const std::string& name, std::string text)
        : source(std::move(text)), info({}, name, nullptr) {
        info.source = source.c_str();
    }
};

template <class T>
struct TypedPrograms {
    SourceProgram fill{
        "fill_memory",
        typedPrelude<T>() + "#define REFINE_FN inline\n" + detail::kRefineFillMemorySource};
    SourceProgram warp{"warp_image",
                       typedPrelude<T>() + helpers() + detail::kRefineWarpImageSource};
    SourceProgram zncc{"image_zncc_templated",
                       typedPrelude<T>() + helpers() + detail::kRefineImageZnccSource};
    SourceProgram gradient{
        "photometric_gradient_templated",
        typedPrelude<T>() + helpers() + detail::kRefinePhotometricGradientSource};
};

template <class T>
TypedPrograms<T>& typedPrograms() {
    static TypedPrograms<T> programs;
    return programs;
}

const SourceProgram& updateMeshSource() {
    static const SourceProgram program("update_mesh", helpers() + detail::kRefineUpdateMeshSource);
    return program;
}

const SourceProgram& rasterizationSource() {
    static const SourceProgram program("rasterization",
                                       helpers() + detail::kRefineRasterizationSource);
    return program;
}

template <class T>
struct TypedKernels {
    ocl::KernelInfo fill{&fillMemoryProgram<T>(), "fill_memory_" + ocl::typeName<T>()};
    ocl::KernelInfo warp{&warpImageProgram<T>(), "warpImage_" + ocl::typeName<T>()};
    ocl::KernelInfo zncc1{&imageZnccProgram<T>(), "calcZNCC_c1_" + ocl::typeName<T>()};
    ocl::KernelInfo zncc3{&imageZnccProgram<T>(), "calcZNCC_c3_" + ocl::typeName<T>()};
    ocl::KernelInfo dzncc1{&imageZnccProgram<T>(), "calcDZNCC_c1_" + ocl::typeName<T>()};
    ocl::KernelInfo dzncc3{&imageZnccProgram<T>(), "calcDZNCC_c3_" + ocl::typeName<T>()};
    ocl::KernelInfo gradient1{&photometricGradientProgram<T>(),
                              "photometricGradient_c1_" + ocl::typeName<T>()};
    ocl::KernelInfo gradient3{&photometricGradientProgram<T>(),
                              "photometricGradient_c3_" + ocl::typeName<T>()};
};

template <class T>
TypedKernels<T>& typedKernels() {
    static TypedKernels<T> kernels;
    return kernels;
}

struct FixedKernels {
    ocl::KernelInfo rasterize{&rasterizationProgram(), "rasterizeTriangles"};
    ocl::KernelInfo update{&updateMeshProgram(), "updateMesh"};
    ocl::KernelInfo add_pair{&updateMeshProgram(), "add_pair_vertices_update"};
    ocl::KernelInfo subtract{&updateMeshProgram(), "subtract"};
    ocl::KernelInfo variance_max{&imageZnccProgram<float>(), "getVarianceMax"};
    ocl::KernelInfo normalize{&imageZnccProgram<float>(), "normalizeDZNCCWeight"};
    ocl::KernelInfo sum{&imageZnccProgram<float>(), "sumZNCC"};
};

FixedKernels& fixedKernels() {
    static FixedKernels kernels;
    return kernels;
}

const ocl::KernelInfo& byChannels(const ocl::KernelInfo& c1, const ocl::KernelInfo& c3, int cn) {
    if (cn == 1) return c1;
    if (cn == 3) return c3;
    throw std::runtime_error("Unsupported data type");
}

void getKernel(ocl::OpenCLEngine& engine, const ocl::KernelInfo& kernel) {
    kernel.getKernel(engine);
}

template <class T>
void buildTyped(ocl::OpenCLEngine& engine, int channels) {
    getKernel(engine, warpImageKernel<T>());
    getKernel(engine, calcZnccKernel<T>(channels));
    getKernel(engine, calcDZnccKernel<T>(channels));
    getKernel(engine, photometricGradientKernel<T>(channels));
}

}  // namespace

template <class T>
const ocl::ProgramInfo& fillMemoryProgram() {
    return typedPrograms<T>().fill.info;
}
template <class T>
const ocl::ProgramInfo& warpImageProgram() {
    return typedPrograms<T>().warp.info;
}
template <class T>
const ocl::ProgramInfo& imageZnccProgram() {
    return typedPrograms<T>().zncc.info;
}
template <class T>
const ocl::ProgramInfo& photometricGradientProgram() {
    return typedPrograms<T>().gradient.info;
}
const ocl::ProgramInfo& updateMeshProgram() {
    return updateMeshSource().info;
}
const ocl::ProgramInfo& rasterizationProgram() {
    return rasterizationSource().info;
}

template <class T>
const ocl::KernelInfo& fillMemoryKernel() {
    return typedKernels<T>().fill;
}
template <class T>
const ocl::KernelInfo& warpImageKernel() {
    return typedKernels<T>().warp;
}
template <class T>
const ocl::KernelInfo& calcZnccKernel(int channels) {
    return byChannels(typedKernels<T>().zncc1, typedKernels<T>().zncc3, channels);
}
template <class T>
const ocl::KernelInfo& calcDZnccKernel(int channels) {
    return byChannels(typedKernels<T>().dzncc1, typedKernels<T>().dzncc3, channels);
}
template <class T>
const ocl::KernelInfo& photometricGradientKernel(int channels) {
    return byChannels(typedKernels<T>().gradient1, typedKernels<T>().gradient3, channels);
}
const ocl::KernelInfo& getVarianceMaxKernel() {
    return fixedKernels().variance_max;
}
const ocl::KernelInfo& normalizeDZNCCWeightKernel() {
    return fixedKernels().normalize;
}
const ocl::KernelInfo& sumZNCCKernel() {
    return fixedKernels().sum;
}
const ocl::KernelInfo& updateMeshKernel() {
    return fixedKernels().update;
}
const ocl::KernelInfo& addPairVerticesUpdateKernel() {
    return fixedKernels().add_pair;
}
const ocl::KernelInfo& subtractKernel() {
    return fixedKernels().subtract;
}
const ocl::KernelInfo& rasterizeTrianglesKernel() {
    return fixedKernels().rasterize;
}

template const ocl::ProgramInfo& fillMemoryProgram<unsigned char>();
template const ocl::ProgramInfo& warpImageProgram<unsigned char>();
template const ocl::ProgramInfo& imageZnccProgram<unsigned char>();
template const ocl::ProgramInfo& photometricGradientProgram<unsigned char>();
template const ocl::KernelInfo& fillMemoryKernel<unsigned char>();
template const ocl::KernelInfo& warpImageKernel<unsigned char>();
template const ocl::KernelInfo& calcZnccKernel<unsigned char>(int);
template const ocl::KernelInfo& calcDZnccKernel<unsigned char>(int);
template const ocl::KernelInfo& photometricGradientKernel<unsigned char>(int);
template const ocl::ProgramInfo& fillMemoryProgram<unsigned short>();
template const ocl::ProgramInfo& warpImageProgram<unsigned short>();
template const ocl::ProgramInfo& imageZnccProgram<unsigned short>();
template const ocl::ProgramInfo& photometricGradientProgram<unsigned short>();
template const ocl::KernelInfo& fillMemoryKernel<unsigned short>();
template const ocl::KernelInfo& warpImageKernel<unsigned short>();
template const ocl::KernelInfo& calcZnccKernel<unsigned short>(int);
template const ocl::KernelInfo& calcDZnccKernel<unsigned short>(int);
template const ocl::KernelInfo& photometricGradientKernel<unsigned short>(int);
template const ocl::ProgramInfo& fillMemoryProgram<unsigned int>();
template const ocl::ProgramInfo& warpImageProgram<unsigned int>();
template const ocl::ProgramInfo& imageZnccProgram<unsigned int>();
template const ocl::ProgramInfo& photometricGradientProgram<unsigned int>();
template const ocl::KernelInfo& fillMemoryKernel<unsigned int>();
template const ocl::KernelInfo& warpImageKernel<unsigned int>();
template const ocl::KernelInfo& calcZnccKernel<unsigned int>(int);
template const ocl::KernelInfo& calcDZnccKernel<unsigned int>(int);
template const ocl::KernelInfo& photometricGradientKernel<unsigned int>(int);
template const ocl::ProgramInfo& fillMemoryProgram<float>();
template const ocl::ProgramInfo& warpImageProgram<float>();
template const ocl::ProgramInfo& imageZnccProgram<float>();
template const ocl::ProgramInfo& photometricGradientProgram<float>();
template const ocl::KernelInfo& fillMemoryKernel<float>();
template const ocl::KernelInfo& warpImageKernel<float>();
template const ocl::KernelInfo& calcZnccKernel<float>(int);
template const ocl::KernelInfo& calcDZnccKernel<float>(int);
template const ocl::KernelInfo& photometricGradientKernel<float>(int);

void buildRefinementKernels(int dataType, int channels) {
    const std::shared_ptr<ocl::OpenCLEngine> engine = Context().engine();
    if (!engine) {
        throw gpu_exception("The refinement kernels are built on OpenCL contexts only");
    }
    std::cout << "Building kernels for " << engine->deviceInfo.name << "... " << std::endl;
    const auto start = std::chrono::steady_clock::now();
    getKernel(*engine, fillMemoryKernel<float>());
    getKernel(*engine, fillMemoryKernel<unsigned char>());
    getKernel(*engine, fillMemoryKernel<unsigned short>());
    getKernel(*engine, fillMemoryKernel<unsigned int>());
    getKernel(*engine, rasterizeTrianglesKernel());
    switch (dataType) {
        case 2:
            buildTyped<unsigned char>(*engine, channels);
            break;
        case 4:
            buildTyped<unsigned short>(*engine, channels);
            break;
        case 7:
            buildTyped<unsigned int>(*engine, channels);
            break;
        case 8:
            buildTyped<float>(*engine, channels);
            break;
        default:
            throw std::runtime_error("Unsupported data type");
    }
    getKernel(*engine, updateMeshKernel());
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "Kernels compilation done in " << std::max(0.0, elapsed) << " seconds"
              << std::endl;
}

std::string refinementHelperSource() {
    return helpers();
}

}  // namespace gpu
}  // namespace quarvel
