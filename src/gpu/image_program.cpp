#include "gpu/image_program.h"

#include "gpu/opencl/program_info.h"

#include <array>
#include <memory>
#include <string>

namespace quarvel {
namespace gpu {
namespace detail {
extern const char kImageKernelsSource[];
}

namespace {

constexpr int kTypeCount = 12;
constexpr int kMaxTaps = 32;

using KernelTable = std::array<std::unique_ptr<ocl::KernelInfo>, kTypeCount>;

KernelTable makeTypedTable(const std::string& prefix, const std::string& suffix) {
    KernelTable table;
    for (int t = 0; t < kTypeCount; ++t) {
        const std::string type = openclTypeName(t);
        if (type.empty()) continue;
        table[static_cast<size_t>(t)] =
            std::make_unique<ocl::KernelInfo>(image_program(), prefix + type + suffix);
    }
    return table;
}

using FilterTable = std::array<std::unique_ptr<ocl::KernelInfo>, kMaxTaps + 1>;

FilterTable makeFilterTable(const std::string& prefix) {
    FilterTable table;
    for (int n = 1; n <= kMaxTaps; ++n) {
        table[static_cast<size_t>(n)] =
            std::make_unique<ocl::KernelInfo>(image_program(), prefix + std::to_string(n));
    }
    return table;
}

const ocl::KernelInfo* typedEntry(const KernelTable& table, int data_type) {
    if (data_type < 0 || data_type >= kTypeCount) return nullptr;
    return table[static_cast<size_t>(data_type)].get();
}

const ocl::KernelInfo* filterEntry(const FilterTable& table, int taps) {
    if (taps < 1 || taps > kMaxTaps) return nullptr;
    return table[static_cast<size_t>(taps)].get();
}

}  // namespace

const char* openclTypeName(int data_type) {
    switch (data_type) {
        case 1:
            return "char";
        case 2:
            return "uchar";
        case 3:
            return "short";
        case 4:
            return "ushort";
        case 6:
            return "int";
        case 7:
            return "uint";
        case 8:
            return "float";
        default:
            return "";
    }
}

const ocl::ProgramInfo* image_program() {
    static const ocl::ProgramInfo program({}, "", detail::kImageKernelsSource);
    return &program;
}

const ocl::KernelInfo* downscaleKernel(int data_type) {
    static const KernelTable table = makeTypedTable("downscale_", "");
    return typedEntry(table, data_type);
}

const ocl::KernelInfo* rgb2grayKernel(int data_type) {
    static const KernelTable table = makeTypedTable("convert_rgb2gray_", "_float");
    return typedEntry(table, data_type);
}

const ocl::KernelInfo* single2grayKernel(int data_type) {
    static const KernelTable table = makeTypedTable("convert_single2gray_", "_float");
    return typedEntry(table, data_type);
}

const ocl::KernelInfo& downsampleKernel() {
    static const ocl::KernelInfo kernel(image_program(), std::string("downsample_c1_") + "float");
    return kernel;
}

const ocl::KernelInfo& upsampleKernel() {
    static const ocl::KernelInfo kernel(image_program(), std::string("upsample_c1_") + "float");
    return kernel;
}

const ocl::KernelInfo* linearRowFilterKernel(int taps) {
    static const FilterTable table = makeFilterTable("linearRowFilter_float_");
    return filterEntry(table, taps);
}

const ocl::KernelInfo* linearColumnFilterKernel(int taps) {
    static const FilterTable table = makeFilterTable("linearColumnFilter_float_");
    return filterEntry(table, taps);
}

}  // namespace gpu
}  // namespace quarvel
