#pragma once

#include <map>
#include <string>

namespace quarvel {

// A scoped wall-clock timer of one stage: on stop (or destruction) it adds its seconds to the
// stage's entry of `times` and, when `total` is given, to that total. A clock that goes
// backwards counts as 0. Lives on the stack of the stage it measures.
class StageTimer {
public:
    StageTimer(const std::string& name, std::map<std::string, double>* times, double* total);
    ~StageTimer();
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

    double elapsed() const;
    void stop();

private:
    std::string name;
    double accumulated = 0.0;
    long start_sec = 0;
    long start_usec = 0;
    int running = 0;
    bool stopped = false;
    std::map<std::string, double>* times;
    double* total;
};

// Seconds between two readings of the system clock, never negative.
double clockDifference(long start_sec, long start_usec, long end_sec, long end_usec);

}  // namespace quarvel
