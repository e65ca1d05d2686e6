#include "stereo/gpu/stage_timer.h"

#include <sys/time.h>

#include <algorithm>

namespace quarvel {
namespace {

void readClock(long& sec, long& usec) {
    timeval now{};
    gettimeofday(&now, nullptr);
    sec = static_cast<long>(now.tv_sec);
    usec = static_cast<long>(now.tv_usec);
}

}  // namespace

double clockDifference(long start_sec, long start_usec, long end_sec, long end_usec) {
    return static_cast<double>(end_sec - start_sec) +
           static_cast<double>(end_usec - start_usec) / 1000000.0;
}

StageTimer::StageTimer(const std::string& name, std::map<std::string, double>* times, double* total)
    : name(name), times(times), total(total) {
    readClock(start_sec, start_usec);
    running = 1;
}

StageTimer::~StageTimer() {
    if (stopped) return;
    try {
        stop();
    } catch (...) {
        // Only the map entry can fail to allocate; a lost timing is no reason to terminate.
    }
}

double StageTimer::elapsed() const {
    double seconds = accumulated;
    if (running) {
        long sec = 0;
        long usec = 0;
        readClock(sec, usec);
        seconds += clockDifference(start_sec, start_usec, sec, usec);
    }
    return std::max(seconds, 0.0);
}

void StageTimer::stop() {
    if (running) {
        long sec = 0;
        long usec = 0;
        readClock(sec, usec);
        accumulated += clockDifference(start_sec, start_usec, sec, usec);
        running = 0;
    }
    const double seconds = elapsed();
    if (times != nullptr) (*times)[name] += seconds;
    if (total != nullptr) *total += seconds;
    stopped = true;
}

}  // namespace quarvel
