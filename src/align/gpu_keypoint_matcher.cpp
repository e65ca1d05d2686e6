#include "align/gpu_keypoint_matcher.h"

#include "align/gpu_keypoint_stages.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "gpu/work_size.h"

#include <cstring>
#include <stdexcept>

namespace quarvel {
namespace gpu {

namespace {

constexpr int kMargin = 40;

// Binary rows widened with zero bytes to whole 32-bit words (zero bytes change no distance).
std::vector<uint32_t> rowWords(const Keypoints& k, uint64_t& row_size) {
    if (k.descriptorKind != Keypoints::kBinaryDescriptors) {
        throw std::runtime_error("GPU keypoint matching needs binary descriptors");
    }
    if (k.descriptors.size() != k.points.size() * k.descriptorSize) {
        throw std::runtime_error("Keypoint descriptors do not match the point count");
    }
    row_size = (k.descriptorSize + 3) / 4 * 4;
    std::vector<uint32_t> words(k.points.size() * row_size / 4, 0);
    for (size_t i = 0; i < k.points.size(); ++i) {
        std::memcpy(reinterpret_cast<uint8_t*>(words.data()) + i * row_size,
                    k.descriptors.data() + i * k.descriptorSize,
                    k.descriptorSize);
    }
    return words;
}

void requireOpenCL() {
    if (Context().type() != kBackendOpenCL) {
        throw gpu_exception("GPU keypoint matching needs an OpenCL device");
    }
}

}  // namespace

void KeypointMatchEngine::setKeypoints(const Keypoints& reference) {
    requireOpenCL();
    const std::vector<uint32_t> words = rowWords(reference, row_size_);
    train_.reserve(words.size() + 1, 1.1f);
    if (!words.empty()) train_.upload(words.data(), words.size());
    group_counts_ = reference.groupCounts;
    offsets_.assign(group_counts_.size(), 0);
    uint64_t a = 0;
    for (size_t g = 0; g < group_counts_.size(); ++g) {
        offsets_[g] = a;
        a += group_counts_[g];
    }
    if (a > reference.points.size() || reference.points.size() > 0x7fffffffu) {
        throw std::runtime_error("Keypoint groups do not match the point count");
    }
    has_reference_ = true;
}

void KeypointMatchEngine::match(const Keypoints& query, std::vector<int>& result) {
    requireOpenCL();
    static const ocl::KernelInfo kernel(keypointKernelProgram(), "matchHamming");
    result.assign(query.points.size(), -1);
    if (!has_reference_ || query.points.empty()) return;
    uint64_t row_size = 0;
    const std::vector<uint32_t> words = rowWords(query, row_size);
    // Rows of another size than the reference compare nothing.
    if (row_size != row_size_) return;
    const size_t n = query.points.size();
    std::vector<int32_t> first(n, 0);
    std::vector<int32_t> count(n, 0);
    size_t b = 0;
    for (size_t g = 0; g < query.groupCounts.size() && b < n; ++g) {
        for (uint32_t j = 0; j < query.groupCounts[g] && b < n; ++j, ++b) {
            if (g < group_counts_.size()) {
                first[b] = static_cast<int32_t>(offsets_[g]);
                count[b] = static_cast<int32_t>(group_counts_[g]);
            }
        }
    }
    queries_.reserve(words.size(), 1.1f);
    queries_.upload(words.data(), words.size());
    first_.reserve(n, 1.1f);
    first_.upload(first.data(), n);
    count_.reserve(n, 1.1f);
    count_.upload(count.data(), n);
    result_.reserve(n, 1.1f);
    const int row_words = static_cast<int>(row_size_ / 4);
    const uint32_t items = static_cast<uint32_t>(n);
    kernel.runTiled(
        WorkSize(64, items), train_, queries_, row_words, first_, count_, items, kMargin, result_);
    result_.download(result.data(), n);
}

void KeypointMatchEngine::match(const std::vector<const Keypoints*>& queries,
                                std::vector<std::vector<int>>& results,
                                const std::function<void(double)>& progress) {
    results.resize(queries.size());
    for (size_t i = 0; i < queries.size(); ++i) {
        if (progress) {
            progress(100.0 * static_cast<double>(i) / static_cast<double>(queries.size()));
        }
        match(*queries[i], results[i]);
    }
    if (progress) progress(100.0);
}

KeypointMatcher::KeypointMatcher() {
    context_.clearActive();
}

void KeypointMatcher::setOpenCLDevice(cl_device_id device) {
    context_.setOpenCLDevice(device);
}
void KeypointMatcher::setCudaDevice(int device) {
    context_.setCudaDevice(device);
}
bool KeypointMatcher::isOpenCL() const {
    return context_.type() == kBackendOpenCL;
}
bool KeypointMatcher::isCuda() const {
    return context_.type() == kBackendCuda;
}

void KeypointMatcher::activate() {
    context_.activate();
}

void KeypointMatcher::setKeypoints(const Keypoints& reference) {
    activate();
    engine_.setKeypoints(reference);
}

void KeypointMatcher::match(const Keypoints& query, std::vector<int>& result) {
    activate();
    engine_.match(query, result);
}

void KeypointMatcher::match(const std::vector<const Keypoints*>& queries,
                            std::vector<std::vector<int>>& results,
                            const std::function<void(double)>& progress) {
    activate();
    engine_.match(queries, results, progress);
}

}  // namespace gpu
}  // namespace quarvel
