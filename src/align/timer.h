#pragma once

#include <chrono>

namespace quarvel {

// Wall-clock stopwatch of the solver's timing lines. Not thread-safe; one per loop.
class Timer {
public:
    void reset() {
        accumulated_ = 0;
        running_ = false;
    }
    void start() {
        start_ = std::chrono::steady_clock::now();
        running_ = true;
    }
    // Seconds measured so far; never negative.
    double elapsed() const {
        double seconds = accumulated_;
        if (running_) {
            seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        }
        return seconds < 0 ? 0 : seconds;
    }

private:
    double accumulated_ = 0;
    std::chrono::steady_clock::time_point start_;
    bool running_ = false;
};

}  // namespace quarvel
