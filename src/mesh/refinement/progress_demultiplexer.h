#pragma once

#include "core/progress.h"

#include <mutex>

namespace quarvel {
namespace refinement {

// Sums the progress of parts that run on several threads into one callback range: each part
// carries a weight (percent of the range) and reports its own 0 to 100. Thread-safe; the target
// must outlive it.
class ProgressDemultiplexer {
public:
    ProgressDemultiplexer(const ProgressCallback& target, double from, double to)
        : adaptor_(target, from, to) {}

    class Part : public ProgressCallback {
    public:
        Part(ProgressDemultiplexer& owner, double weight) : owner_(owner), weight_(weight) {}
        void progress(double percent) const override {
            double delta;
            {
                std::lock_guard<std::mutex> lock(owner_.mutex_);
                delta = weight_ * (percent - reported_) / 100.0;
                reported_ = percent;
                owner_.done_ += delta;
            }
            owner_.report();
        }
        void check() const override { owner_.adaptor_.check(); }

    private:
        ProgressDemultiplexer& owner_;
        double weight_;
        mutable double reported_ = 0;
    };

private:
    void report() {
        double done;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done = done_;
        }
        adaptor_.progress(done);
    }

    ProgressAdaptor adaptor_;
    std::mutex mutex_;
    double done_ = 0;
};

}  // namespace refinement
}  // namespace quarvel
