#pragma once

#include <string>

namespace quarvel {

// The value of an environment variable; empty when it is not set or name is null.
std::string getEnv(const char* name);
// Sets or replaces the variable; false for a null name or when the system refuses. The C
// library's environment has no lock: set variables at start-up, before workers read them.
bool setEnv(const char* name, const char* value);

// The host name, else $HOSTNAME, else empty. Written into the project lock file.
std::string hostName();
// The login name, else $LOGNAME, else empty. Written into the project lock file.
std::string userName();

}  // namespace quarvel
