#include "align/keypoint_matcher.h"

#include "align/gpu_keypoint_matcher.h"
#include "align/tree_matchers.h"
#include "core/exceptions.h"
#include "core/parallel.h"
#include "gpu/device.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quarvel {

namespace {

// Query rows per work block of a matching call: small enough that a group of a few hundred
// points still spreads over all threads, large enough to keep the hand-out cheap.
constexpr uint64_t kBlockRows = 16;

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
    int kind = -1;        // of the matchers held
    size_t row_size = 0;  // bytes per binary reference row as the matchers hold them
    Keypoints padded_reference;
    FeatureSet reference_descriptors;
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
    // The matchers are built on the rows the group counts point at.
    uint64_t grouped = 0;
    for (uint32_t c : r.groupCounts) grouped += c;
    if (grouped > r.points.size())
        throw std::runtime_error("Keypoint group counts exceed the point count");
    // Matchers of another descriptor kind cannot be rebuilt for this one.
    if (d_->kind != r.descriptorKind) d_->matchers.clear();
    d_->kind = r.descriptorKind;
    d_->row_size = r.descriptorKind == Keypoints::kBinaryDescriptors ? r.descriptorSize : 0;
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
        d_->offsets[i] = a;
        a += r.groupCounts[i];
    }
    auto build = [&](std::int64_t group) {
        const size_t i = static_cast<size_t>(group);
        const int c = static_cast<int>(r.groupCounts[i]);
        if (r.descriptorKind == Keypoints::kBinaryDescriptors) {
            d_->matchers[i]->build(r.descriptors.data() + d_->offsets[i] * r.descriptorSize,
                                   static_cast<int>(r.descriptorSize),
                                   c,
                                   true);
        } else {
            d_->matchers[i]->build(d_->reference_descriptors.row(d_->offsets[i]),
                                   static_cast<int>(d_->reference_descriptors.dimension()),
                                   c,
                                   true);
        }
    };
    // The binary matchers build on one thread each, so their groups are built side by side; the
    // float trees run their own parallel builds, one group after the other.
    if (r.descriptorKind == Keypoints::kBinaryDescriptors) {
        parallelFor(static_cast<std::int64_t>(n), build);
    } else {
        for (size_t i = 0; i < n; ++i) build(static_cast<std::int64_t>(i));
    }
}

void KeypointMatcher::match(const Keypoints& query, std::vector<int>& result) {
    if (d_->gpu) {
        d_->gpu->match(query, result);
        return;
    }
    std::vector<std::vector<int>> results;
    matchQueries({&query}, results, nullptr);
    result = std::move(results[0]);
}

void KeypointMatcher::match(const std::vector<const Keypoints*>& queries,
                            std::vector<std::vector<int>>& results,
                            const std::function<void(double)>& progress) {
    if (d_->gpu) {
        d_->gpu->match(queries, results, progress);
        return;
    }
    matchQueries(queries, results, progress);
}

void KeypointMatcher::matchQueries(const std::vector<const Keypoints*>& queries,
                                   std::vector<std::vector<int>>& results,
                                   const std::function<void(double)>& progress) {
    const size_t n = queries.size();
    for (const Keypoints* query : queries) {
        if (!query) throw std::runtime_error("Missing query keypoints");
        checkKind(*query);
    }
    // As a loop over the queries would: 0 before the first, 100 at the end; nothing but the 100
    // for an empty list.
    if (progress && n > 0) progress(0.0);
    results.resize(n);

    // The work of the whole call as blocks of query rows of one group, so that one parallel
    // region covers every query and group: a region per group costs a start and an end barrier
    // each, and on a loaded machine the threads that wait there spin or sleep for longer than a
    // small group takes to match.
    struct Block {
        size_t query;
        size_t group;
        uint64_t begin;
        uint64_t count;
    };
    std::vector<Block> blocks;
    std::vector<int64_t> blocks_left(n, 0);
    size_t row_bytes = 0;  // widest query row handed to a matcher
    for (size_t q = 0; q < n; ++q) {
        const Keypoints& query = *queries[q];
        results[q].assign(query.points.size(), -1);
        // Matchers built for the other kind (or none at all) match nothing.
        if (d_->kind != query.descriptorKind) continue;
        uint64_t b = 0;
        for (size_t g = 0; g < query.groupCounts.size(); ++g) {
            const uint64_t c = query.groupCounts[g];
            if (b + c > query.points.size()) break;
            if (g < d_->matchers.size() && c > 0) {
                for (uint64_t at = 0; at < c; at += kBlockRows) {
                    blocks.push_back({q, g, b + at, std::min<uint64_t>(kBlockRows, c - at)});
                    ++blocks_left[q];
                }
            }
            b += c;
        }
        row_bytes = std::max<size_t>(row_bytes, query.descriptorSize);
    }

    const bool binary = d_->kind == Keypoints::kBinaryDescriptors;
    // Query rows are handed over in the row layout the matchers were built with: binary rows
    // widened with zero bytes to the reference's whole words, float rows converted to unit
    // length. A query whose rows are narrower than the reference's is widened too, so that no
    // matcher reads past its rows.
    const size_t reference_row = binary ? d_->row_size : d_->reference_descriptors.dimension();
    const size_t width = binary ? std::max((row_bytes + 7) / 8 * 8, reference_row)
                                : std::max(row_bytes, reference_row);

    int64_t finished = 0;
    for (size_t q = 0; q < n; ++q)
        if (blocks_left[q] == 0) ++finished;
    // Every share i / n of finished queries is reported once, in order, as a loop over the
    // queries would; shares the calling thread did not see finish are reported after the loop.
    int64_t reported = 0;
    auto report = [&](int64_t done) {
        for (; reported < done; ++reported)
            progress(100.0 * static_cast<double>(reported + 1) / static_cast<double>(n));
    };
    StoredException failure;
    const int64_t block_count = static_cast<int64_t>(blocks.size());
#pragma omp parallel if (block_count > 1)
    {
        // Made once per thread and group (search queue, visit marks) or per thread (rows).
        std::vector<std::unique_ptr<feat::MatchScratch>> scratch(d_->matchers.size());
        std::vector<uint8_t> bytes;
        std::vector<float> floats;
        // Progress goes to the caller's callback from the calling thread only (thread 0 of the
        // team), which takes blocks like every other thread.
        const bool reporter = threadIndex() == 0;
#pragma omp for schedule(dynamic, 1)
        for (int64_t w = 0; w < block_count; ++w) {
            if (failure.hasException()) continue;
            try {
                const Block& block = blocks[static_cast<size_t>(w)];
                const Keypoints& query = *queries[block.query];
                feat::abstract_matcher& matcher = *d_->matchers[block.group];
                if (!scratch[block.group]) scratch[block.group] = matcher.makeScratch();
                int* out = results[block.query].data() + block.begin;
                const int count = static_cast<int>(block.count);
                const size_t size = query.descriptorSize;
                const uint8_t* rows = query.descriptors.data() + block.begin * size;
                if (binary && size == width) {
                    matcher.matchBlock(
                        rows, static_cast<int>(size), count, out, scratch[block.group].get());
                } else if (binary) {
                    bytes.assign(block.count * width, 0);
                    for (uint64_t r = 0; r < block.count; ++r)
                        std::memcpy(bytes.data() + r * width, rows + r * size, size);
                    matcher.matchBlock(bytes.data(),
                                       static_cast<int>(width),
                                       count,
                                       out,
                                       scratch[block.group].get());
                } else {
                    floats.assign(block.count * width, 0.0f);
                    for (uint64_t r = 0; r < block.count; ++r)
                        descriptorRowToFloats(rows + r * size, size, floats.data() + r * width);
                    matcher.matchBlock(floats.data(),
                                       static_cast<int>(width),
                                       count,
                                       out,
                                       scratch[block.group].get());
                }
                const int offset = static_cast<int>(d_->offsets[block.group]);
                for (int j = 0; j < count; ++j)
                    if (out[j] != -1) out[j] += offset;
                int64_t left;
#pragma omp atomic capture
                left = --blocks_left[block.query];
                if (left == 0) {
#pragma omp atomic
                    ++finished;
                }
                if (reporter && progress) {
                    int64_t done;
#pragma omp atomic read
                    done = finished;
                    report(std::min(done, static_cast<int64_t>(n) - 1));
                }
            } catch (const std::exception& e) {
                failure.store(e);
            } catch (...) {
                failure.storeUnknown();
            }
        }
    }
    failure.rethrow();
    if (progress) {
        report(static_cast<int64_t>(n) - 1);
        progress(100.0);
    }
}

}  // namespace quarvel
