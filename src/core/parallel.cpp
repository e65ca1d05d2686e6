#include "core/parallel.h"

#include <omp.h>

namespace quarvel {

int processorCount() {
    return omp_get_num_procs();
}

int maxThreadCount() {
    return omp_get_max_threads();
}

void setThreadCount(int count) {
    omp_set_num_threads(count < 1 ? 1 : count);
}

int threadIndex() {
    return omp_get_thread_num();
}

int teamSize() {
    return omp_get_num_threads();
}

bool inParallelRegion() {
    return omp_in_parallel() != 0;
}

ThreadCountScope::ThreadCountScope(int count) : previous_(maxThreadCount()) {
    setThreadCount(count);
}

ThreadCountScope::~ThreadCountScope() {
    setThreadCount(previous_);
}

}  // namespace quarvel
