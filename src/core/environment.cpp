#include "core/environment.h"

#include <unistd.h>

#include <cstdlib>

namespace quarvel {

namespace {

constexpr std::size_t kNameBuffer = 256;

}  // namespace

std::string getEnv(const char* name) {
    if (!name) return std::string();
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool setEnv(const char* name, const char* value) {
    if (!name) return false;
    return setenv(name, value ? value : "", 1) == 0;
}

std::string hostName() {
    char buffer[kNameBuffer] = {};
    // The last byte stays NUL even when the name was cut to fit.
    if (gethostname(buffer, kNameBuffer - 1) == 0) return std::string(buffer);
    return getEnv("HOSTNAME");
}

std::string userName() {
    char buffer[kNameBuffer] = {};
    if (getlogin_r(buffer, kNameBuffer - 1) == 0) return std::string(buffer);
    return getEnv("LOGNAME");
}

}  // namespace quarvel
