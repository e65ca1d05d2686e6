#pragma once

#include "tasks/abstract_task.h"

#include <cstdint>
#include <string>

namespace quarvel {

// The parameters of re-adjusting an aligned chunk: which calibration terms the adjustment
// estimates, or whether it chooses them itself, and the fixed settings of the adjustment.
class TaskOptimizeCamerasParams : public AbstractTask {
public:
    int32_t type() const override { return 55; }
    int32_t level() const override { return 1; }
    std::string name() const override { return "OptimizeCameras"; }
    // The set terms, runs of radial and tangential terms shortened ("k1-k3"), then
    // "adaptive fitting = 0" or "= 1".
    std::string parameterSummary() const override;
    void serialize(ParamMap& map, const char flags[4]) override;

    // Per-sensor fit mask of the set flags: bit 0 f, 1 cx, 2 cy, 3 b1, 4 b2, 5-8 k1-k4,
    // 9-12 p1-p4, 13-14 s1 s2, 15-26 the further terms.
    uint32_t fitMask() const;

    bool fit_f = true;
    bool fit_cx = true;
    bool fit_cy = true;
    bool fit_b1 = false;
    bool fit_b2 = false;
    bool fit_k1 = true;
    bool fit_k2 = true;
    bool fit_k3 = true;
    bool fit_k4 = false;
    bool fit_p1 = true;
    bool fit_p2 = true;
    bool fit_p3 = false;
    bool fit_p4 = false;
    bool fit_s1s2 = false;
    // Not a parameter: adds the twelve further terms of the camera model.
    bool fitExtraTerms = false;
    bool adaptive_fitting = false;

    // Fixed settings of the adjustment, not parameters. Loss: 0 squares, 1 Huber, 2 Cauchy
    // (anything else counts as 0).
    int32_t lossFunction = 0;
    double lossScale = 0.1;
    int32_t maxIterations = 50;
    double convergenceThreshold = 1e-10;
    bool detailedLog = false;
};

}  // namespace quarvel
