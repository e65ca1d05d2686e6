#pragma once

#include <cstdlib>
#include <string>

namespace quarvel {
namespace test {

// The folder of the shared real photos used by tests and benchmarks: $QUARVEL_DATA_DIR when set,
// else the folder beside the source tree that the build names. The photos are never copied into
// the repository.
inline std::string sharedDataFolder() {
    const char* overridden = std::getenv("QUARVEL_DATA_DIR");
    if (overridden != nullptr && *overridden != '\0') return overridden;
    return QUARVEL_SHARED_DATA_DIR;
}

}  // namespace test
}  // namespace quarvel
