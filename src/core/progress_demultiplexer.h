#pragma once

#include "core/mutex.h"
#include "core/progress.h"

namespace quarvel {

// Joins the progress of parts that run at the same time (one per camera, say) into one report on
// a slice [from, to] of a target: each part adds its weight times its own advance to a shared
// total, which is reported through the adaptor's mapping. Thread-safe: parts may report from any
// thread; the total is changed and reported under a lock, so the target sees it in order. The
// target must outlive the demultiplexer, and the demultiplexer its parts.
class ProgressDemultiplexer : public ProgressAdaptor {
public:
    // One part's view: its progress p (0 to 100) stands for weight x p / 100 of the total.
    class ProgressPart : public ProgressCallback {
    public:
        ProgressPart(ProgressDemultiplexer& owner, double weight);

        void progress(double percent) const override;
        void status(const char* text) const override { owner_->status(text); }
        void check() const override { owner_->check(); }

    private:
        ProgressDemultiplexer* owner_;
        double weight_;
        // The part's last percentage, guarded by the owner's lock.
        mutable double reported_ = 0;
    };

    ProgressDemultiplexer(const ProgressCallback& target, double from = 0, double to = 100);

    // The sum of the parts' weighted progress so far, in percent of the slice.
    double total() const;

private:
    void advance(double& reported, double weight, double percent);

    mutable Mutex mutex_;
    double total_ = 0;
};

}  // namespace quarvel
