#include "align/sfm_problem.h"

namespace quarvel {
namespace SFM {

void ProgressAdaptor::progress(double percent) {
    if (target != nullptr) target->progress(from + (to - from) * percent / 100.0);
}

void ProgressAdaptor::status(const char* text) {
    if (target != nullptr) target->status(text);
}

}  // namespace SFM
}  // namespace quarvel
