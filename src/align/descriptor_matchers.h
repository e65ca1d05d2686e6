#pragma once

#include <cstdint>
#include <memory>

namespace quarvel {
namespace feat {

// Working memory of one thread's searches on one matcher (search queue, visit marks), made by
// that matcher's makeScratch and reused by the same thread for every block it matches.
class MatchScratch {
public:
    virtual ~MatchScratch() = default;
};

// A processor descriptor matcher: built once on the train rows of one keypoint group (kept by
// pointer, never copied: they must outlive the matcher), then asked for the accepted nearest
// train row of each query row (-1 when none). The base answers false to everything. match may
// run from several threads at once; build may not run concurrently with it.
class abstract_matcher {
public:
    virtual ~abstract_matcher() = default;
    virtual bool build(const float* data, int dimension, int count, bool parallel);
    virtual bool build(const uint8_t* data, int size, int count, bool parallel);
    virtual bool match(const float* queries, int stride, int count, int* result, bool parallel);
    virtual bool match(const uint8_t* queries, int size, int count, int* result, bool parallel);

    // The same search for a block of queries, sequentially on the calling thread with that
    // thread's scratch, so that a caller can run one parallel region over the blocks of many
    // matchers. scratch comes from makeScratch of this matcher (null where that gives null).
    // The base runs the sequential match.
    virtual std::unique_ptr<MatchScratch> makeScratch() const;
    virtual bool matchBlock(
        const float* queries, int stride, int count, int* result, MatchScratch* scratch);
    virtual bool matchBlock(
        const uint8_t* queries, int size, int count, int* result, MatchScratch* scratch);
};

// The two nearest train rows of one query: squared L2 distances or bit counts.
template <class Distance>
struct BestTwo {
    int bestIndex = -1;
    int secondIndex = -1;
    Distance bestDistance;
    Distance secondDistance;

    // Keeps candidate j when it is nearer than the second best so far.
    void offer(int j, Distance d) {
        if (!(d < secondDistance)) return;
        if (d < bestDistance) {
            secondIndex = bestIndex;
            secondDistance = bestDistance;
            bestIndex = j;
            bestDistance = d;
        } else {
            secondIndex = j;
            secondDistance = d;
        }
    }
};

// Float rows compared by squared L2 distance; the best is accepted when a second exists and
// best < ratio x second (0.49 on squares is 0.7 on distances).
class BruteForceMatcher : public abstract_matcher {
public:
    using abstract_matcher::build;
    using abstract_matcher::match;
    bool build(const float* data, int dimension, int count, bool parallel) override;
    bool match(const float* queries, int stride, int count, int* result, bool parallel) override;
    void setRatio(float ratio) { ratio_ = ratio; }

    BestTwo<float> findBestTwo(const float* query) const;

private:
    float ratio_ = 0.49f;
    const float* data_ = nullptr;
    int dimension_ = 0;
    int count_ = 0;
};

// Byte rows compared by Hamming distance; the best is accepted when a second exists and
// best + threshold <= second.
class BruteForceMatcherHamming : public abstract_matcher {
public:
    using abstract_matcher::build;
    using abstract_matcher::match;
    bool build(const uint8_t* data, int size, int count, bool parallel) override;
    // Queries are read with the row size given to build; `size` is not used.
    bool match(const uint8_t* queries, int size, int count, int* result, bool parallel) override;
    void setThreshold(int threshold) { threshold_ = threshold; }

    BestTwo<uint32_t> findBestTwo(const uint8_t* query) const;

private:
    int threshold_ = 32;
    const uint8_t* data_ = nullptr;
    int size_ = 0;
    int count_ = 0;
};

// Bits that differ between two rows of size bytes (with the processor's population count when
// it has one; the result is the same either way).
uint32_t hammingDistance(const uint8_t* a, const uint8_t* b, int size);

}  // namespace feat
}  // namespace quarvel
