#include "align/keypoint_matcher.h"

#include "align/gpu_keypoint_matcher.h"
#include "align/tree_matchers.h"
#include "gpu/device.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace quarvel {

namespace {

std::shared_ptr<feat::abstract_matcher> createMatcher(int kind,
                                                      const KeypointMatcher::Params& params) {
    if (kind == Keypoints::kBinaryDescriptors) {
        if (params.exhaustive) {
            auto m = std::make_shared<feat::BruteForceMatcherHamming>();
            m->setThreshold(40);
            return m;
        }
        auto m = std::make_shared<feat::HCTree>();
        m->maxChecks = 1000;
        m->threshold = 40;
        m->trees = 8;
        return m;
    }
    if (params.exhaustive) {
        auto m = std::make_shared<feat::BruteForceMatcher>();
        m->setRatio(0.49f);
        return m;
    }
    if (params.trees != 0) {
        auto m = std::make_shared<feat::RKDTree>();
        m->trees = params.trees;
        m->maxChecks = params.checks;
        m->ratio = 0.49f;
        return m;
    }
    auto m = std::make_shared<feat::KDTree>();
    m->maxChecks = params.checks;
    m->ratio = 0.49f;
    return m;
}

void checkKind(const Keypoints& k) {
    if (k.descriptorKind != Keypoints::kFloatDescriptors &&
        k.descriptorKind != Keypoints::kBinaryDescriptors) {
        throw std::runtime_error("Unsupported keypoint descriptor kind " +
                                 std::to_string(k.descriptorKind));
    }
    if (k.descriptors.size() != k.points.size() * k.descriptorSize) {
        throw std::runtime_error("Keypoint descriptors do not match the point count");
    }
    // The matchers take int sizes and counts.
    if (k.points.size() > 0x7fffffffu || k.descriptorSize > 0x7fffffffu) {
        throw std::runtime_error("Too many keypoints to match");
    }
}

}  // namespace

struct KeypointMatcher::Private {
    Params params;
    std::shared_ptr<gpu::KeypointMatcher> gpu;
    std::vector<std::shared_ptr<feat::abstract_matcher>> matchers;
    std::vector<uint64_t> offsets;
    int kind = -1;  // of the matchers held
    Keypoints padded_reference;
    FeatureSet reference_descriptors;
    FeatureSet query_descriptors;
};

KeypointMatcher::KeypointMatcher(const Params& params) : d_(std::make_unique<Private>()) {
    d_->params = params;
}

KeypointMatcher::KeypointMatcher(const KeypointMatcher& other)
    : d_(std::make_unique<Private>(*other.d_)) {}

KeypointMatcher& KeypointMatcher::operator=(const KeypointMatcher& other) {
    if (this != &other) *d_ = *other.d_;
    return *this;
}

KeypointMatcher::~KeypointMatcher() = default;

bool KeypointMatcher::setOpenCLDevice(cl_device_id device) {
    auto matcher = std::make_shared<gpu::KeypointMatcher>();
    matcher->setOpenCLDevice(device);
    d_->gpu = std::move(matcher);
    return true;
}

bool KeypointMatcher::setCudaDevice(int device) {
    auto matcher = std::make_shared<gpu::KeypointMatcher>();
    matcher->setCudaDevice(device);
    d_->gpu = std::move(matcher);
    return true;
}

bool KeypointMatcher::setDevice(const gpu::Device& device) {
    if (device.isCuda) return setCudaDevice(device.cudaDevice);
    if (device.isOpenCL) return setOpenCLDevice(device.clDevice);
    return false;
}

bool KeypointMatcher::isOpenCL() const {
    return d_->gpu && d_->gpu->isOpenCL();
}
bool KeypointMatcher::isCuda() const {
    return d_->gpu && d_->gpu->isCuda();
}
bool KeypointMatcher::isCPU() const {
    return !isOpenCL() && !isCuda();
}

void KeypointMatcher::padDescriptors(const Keypoints& k, Keypoints& p) {
    p.width = k.width;
    p.height = k.height;
    p.descriptorKind = k.descriptorKind;
    p.groupCounts = k.groupCounts;
    p.points = k.points;
    const size_t old_size = k.descriptorSize;
    const size_t size = old_size + 8 - old_size % 8;
    p.descriptorSize = size;
    p.descriptors.assign(k.points.size() * size, 0);
    const std::int64_t n = static_cast<std::int64_t>(k.points.size());
#pragma omp parallel for schedule(static) if (n > 4096)
    for (std::int64_t i = 0; i < n; ++i) {
        std::memcpy(p.descriptors.data() + static_cast<size_t>(i) * size,
                    k.descriptors.data() + static_cast<size_t>(i) * old_size,
                    old_size);
    }
}

void KeypointMatcher::setKeypoints(const Keypoints& reference) {
    if (d_->gpu) {
        d_->gpu->setKeypoints(reference);
        return;
    }
    checkKind(reference);
    if (reference.descriptorKind == Keypoints::kBinaryDescriptors &&
        reference.descriptorSize % 8 != 0) {
        padDescriptors(reference, d_->padded_reference);
        setKeypoints(d_->padded_reference);
        return;
    }
    const Keypoints& r = reference;
    const size_t n = r.groupCounts.size();
    // Matchers of another descriptor kind cannot be rebuilt for this one.
    if (d_->kind != r.descriptorKind) d_->matchers.clear();
    d_->kind = r.descriptorKind;
    d_->matchers.resize(n);
    d_->offsets.resize(n);
    for (auto& m : d_->matchers) {
        if (!m) m = createMatcher(r.descriptorKind, d_->params);
    }
    if (r.descriptorKind == Keypoints::kFloatDescriptors) {
        toKeyPointSet(r, d_->reference_descriptors);
    }
    uint64_t a = 0;
    for (size_t i = 0; i < n; ++i) {
        const int c = static_cast<int>(r.groupCounts[i]);
        if (r.descriptorKind == Keypoints::kBinaryDescriptors) {
            d_->matchers[i]->build(r.descriptors.data() + a * r.descriptorSize,
                                   static_cast<int>(r.descriptorSize),
                                   c,
                                   true);
        } else {
            d_->matchers[i]->build(d_->reference_descriptors.row(a),
                                   static_cast<int>(d_->reference_descriptors.dimension()),
                                   c,
                                   true);
        }
        d_->offsets[i] = a;
        a += static_cast<uint64_t>(c);
    }
}

void KeypointMatcher::match(const Keypoints& query, std::vector<int>& result) {
    if (d_->gpu) {
        d_->gpu->match(query, result);
        return;
    }
    checkKind(query);
    if (query.descriptorKind == Keypoints::kBinaryDescriptors && query.descriptorSize % 8 != 0) {
        Keypoints padded;
        padDescriptors(query, padded);
        match(padded, result);
        return;
    }
    result.assign(query.points.size(), -1);
    // Matchers built for the other kind (or none at all) match nothing.
    const bool usable = d_->kind == query.descriptorKind;
    if (query.descriptorKind == Keypoints::kFloatDescriptors && usable) {
        toKeyPointSet(query, d_->query_descriptors);
    }
    uint64_t b = 0;
    for (size_t i = 0; i < query.groupCounts.size(); ++i) {
        const uint64_t c = query.groupCounts[i];
        if (b + c > result.size()) break;
        if (usable && i < d_->matchers.size() && c > 0) {
            int* out = result.data() + b;
            if (query.descriptorKind == Keypoints::kBinaryDescriptors) {
                d_->matchers[i]->match(query.descriptors.data() + b * query.descriptorSize,
                                       static_cast<int>(query.descriptorSize),
                                       static_cast<int>(c),
                                       out,
                                       true);
            } else {
                d_->matchers[i]->match(d_->query_descriptors.row(b),
                                       static_cast<int>(d_->query_descriptors.dimension()),
                                       static_cast<int>(c),
                                       out,
                                       true);
            }
            for (uint64_t j = 0; j < c; ++j) {
                if (out[j] != -1) out[j] += static_cast<int>(d_->offsets[i]);
            }
        }
        b += c;
    }
}

void KeypointMatcher::match(const std::vector<const Keypoints*>& queries,
                            std::vector<std::vector<int>>& results,
                            const std::function<void(double)>& progress) {
    if (d_->gpu) {
        d_->gpu->match(queries, results, progress);
        return;
    }
    results.resize(queries.size());
    const size_t n = queries.size();
    for (size_t i = 0; i < n; ++i) {
        if (progress) progress(100.0 * static_cast<double>(i) / static_cast<double>(n));
        match(*queries[i], results[i]);
    }
    if (progress) progress(100.0);
}

}  // namespace quarvel
