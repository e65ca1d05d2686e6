#pragma once

#include "core/matrix.h"
#include "core/vector.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace quarvel {

// Brings separately reconstructed parts that share numbered points into one frame: one
// similarity per part, grown outward from a reference part, refined against the mean positions
// of the shared points, and finally expressed in the reference part's frame. The caller fills
// each part's points, may clear fitScale, assembles once and reads the transforms.
class SFMAssembler {
public:
    struct Part {
        // Maps the part's coordinates into the common frame (homogeneous divide).
        matrix4x4<double> transform;
        bool aligned = false;
        // (point index, coordinates in the part's frame); indices must be below the point count.
        std::vector<std::pair<std::size_t, vector3<double>>> points;
    };

    SFMAssembler(std::size_t part_count, std::size_t point_count);

    // Parts that never get three usable pairs stay not aligned; nothing is thrown. Prints
    // "optimize: " and "adding " lines on the standard output.
    void assemble(std::size_t reference_part);
    void updatePoints();
    void refineParts();
    std::size_t addParts();

    std::vector<Part> parts;
    std::vector<vector3<double>> points;
    std::vector<unsigned char> pointDefined;
    bool fitScale = true;

private:
    // The part's points whose common position is known, paired with that position.
    void pair(const Part& part,
              std::vector<vector3<double>>& source,
              std::vector<vector3<double>>& target) const;
};

}  // namespace quarvel
