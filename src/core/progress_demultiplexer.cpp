#include "core/progress_demultiplexer.h"

namespace quarvel {

ProgressDemultiplexer::ProgressPart::ProgressPart(ProgressDemultiplexer& owner, double weight)
    : owner_(&owner), weight_(weight) {}

void ProgressDemultiplexer::ProgressPart::progress(double percent) const {
    owner_->advance(reported_, weight_, percent);
}

ProgressDemultiplexer::ProgressDemultiplexer(const ProgressCallback& target, double from, double to)
    : ProgressAdaptor(target, from, to) {}

double ProgressDemultiplexer::total() const {
    MutexLock lock(mutex_);
    return total_;
}

void ProgressDemultiplexer::advance(double& reported, double weight, double percent) {
    // Reported under the lock so that the target never sees the total go back; an abort thrown
    // by the target leaves through the lock's destructor.
    MutexLock lock(mutex_);
    total_ += weight * (percent - reported) / 100;
    reported = percent;
    ProgressAdaptor::progress(total_);
}

}  // namespace quarvel
