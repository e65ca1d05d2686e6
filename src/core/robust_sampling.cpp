#include "core/robust_sampling.h"

#include <cmath>
#include <cstdlib>

namespace quarvel {

bool drawRobustSample(int* indices, int k, std::uint64_t n) {
    if (n == 0) return false;
    for (int j = 0; j < k; ++j) {
        bool distinct = false;
        for (int draw = 0; draw < 1000 && !distinct; ++draw) {
            indices[j] = static_cast<int>(static_cast<std::uint64_t>(std::rand()) % n);
            distinct = true;
            for (int i = 0; i < j; ++i)
                if (indices[i] == indices[j]) distinct = false;
        }
        if (!distinct) return false;
    }
    return true;
}

int robustIterationLimit(int limit, double w, int k, double p) {
    if (!(p > 0.0 && p < 1.0)) return limit;
    // log1p keeps 1 - w^k exact for small w^k; a w^k that underflows (or rounds to nothing)
    // would make the denominator 0 and the quotient infinite, so the old limit stays.
    const double denominator = std::log1p(-std::pow(w, k));
    if (!(denominator < 0.0)) return limit;
    const double m = std::log(1.0 - p) / denominator;
    if (!(m < static_cast<double>(limit))) return limit;
    return static_cast<int>(m);
}

}  // namespace quarvel
