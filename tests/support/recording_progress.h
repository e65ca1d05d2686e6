#pragma once

#include "core/progress.h"

#include <mutex>
#include <vector>

namespace quarvel {
namespace test {

// Records every percentage reported, from any thread.
struct RecordingProgress : ProgressCallback {
    void progress(double percent) const override {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(percent);
    }
    mutable std::mutex mutex;
    mutable std::vector<double> values;
};

}  // namespace test
}  // namespace quarvel
