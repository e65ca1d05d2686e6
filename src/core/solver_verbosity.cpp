#include "core/solver_verbosity.h"

#include <atomic>

namespace quarvel {
namespace {

std::atomic<int> g_verbosity{0};

}  // namespace

int solverVerbosity() {
    return g_verbosity.load(std::memory_order_relaxed);
}

void setSolverVerbosity(int level) {
    g_verbosity.store(level, std::memory_order_relaxed);
}

}  // namespace quarvel
