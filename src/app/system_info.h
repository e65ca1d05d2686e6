#pragma once

#include "app/application_base.h"

namespace quarvel {

// The processor and memory facts of this machine for the start-up banner.
SystemInfo currentSystemInfo();

}  // namespace quarvel
