#include "gpu/gpu_exception.h"

namespace quarvel {
namespace gpu {

void throwFailure(const std::string& file, int line, const std::string& message) {
    std::string text = "Failure at " + file + ":" + std::to_string(line);
    if (!message.empty()) text += ": " + message;
    throw gpu_exception(text);
}

}  // namespace gpu
}  // namespace quarvel
