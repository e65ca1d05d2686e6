#pragma once

#include "tasks/abstract_task.h"

#include <cstdint>
#include <string>

namespace quarvel {

// The parameters of triangulating a chunk's tie points anew from its current cameras.
class TaskTriangulatePointsParams : public AbstractTask {
public:
    int32_t type() const override { return 68; }
    int32_t level() const override { return 1; }
    std::string name() const override { return "TriangulatePoints"; }
    void serialize(ParamMap& map, const char flags[4]) override;

    float filter_threshold = 20.0f;  // pixels
    float model_threshold = 10.0f;   // pixels: reprojection error of kept points
    float angle_threshold = 2.0f;    // degrees
    int32_t match_level = 10;
    // Least number of cameras that see a kept point (at most the number of cameras).
    int32_t min_image = 2;
};

}  // namespace quarvel
