// Assembling separately reconstructed parts into one frame through their shared points.
#include "align/sfm_assembler.h"

#include "core/absolute_orientation.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace quarvel {
namespace {

vector3<double> mapped(const matrix4x4<double>& t, const vector3<double>& p) {
    double m[4];
    for (int r = 0; r < 4; ++r) m[r] = t(r, 0) * p[0] + t(r, 1) * p[1] + t(r, 2) * p[2] + t(r, 3);
    return vector3<double>(m[0] / m[3], m[1] / m[3], m[2] / m[3]);
}

double squaredResiduals(const matrix4x4<double>& t,
                        const std::vector<vector3<double>>& source,
                        const std::vector<vector3<double>>& target) {
    double sum = 0;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const vector3<double> d = mapped(t, source[i]) - target[i];
        sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    }
    return sum;
}

}  // namespace

SFMAssembler::SFMAssembler(std::size_t part_count, std::size_t point_count)
    : parts(part_count), points(point_count), pointDefined(point_count, 0) {}

void SFMAssembler::pair(const Part& part,
                        std::vector<vector3<double>>& source,
                        std::vector<vector3<double>>& target) const {
    source.clear();
    target.clear();
    for (const auto& p : part.points) {
        // An index past the point count names no shared point.
        if (p.first >= points.size() || !pointDefined[p.first]) continue;
        source.push_back(p.second);
        target.push_back(points[p.first]);
    }
}

void SFMAssembler::updatePoints() {
    std::vector<vector3<double>> sum(points.size());
    std::vector<std::size_t> count(points.size(), 0);
    for (const Part& part : parts) {
        if (!part.aligned) continue;
        for (const auto& p : part.points) {
            if (p.first >= points.size()) continue;
            sum[p.first] += mapped(part.transform, p.second);
            ++count[p.first];
        }
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        pointDefined[i] = count[i] > 0;
        if (count[i] > 0) points[i] = sum[i] * (1.0 / static_cast<double>(count[i]));
    }
}

void SFMAssembler::refineParts() {
    std::vector<vector3<double>> source;
    std::vector<vector3<double>> target;
    for (int iteration = 0; iteration < 5; ++iteration) {
        updatePoints();
        double error = 0;
        std::size_t count = 0;
        for (Part& part : parts) {
            if (!part.aligned) continue;
            pair(part, source, target);
            if (source.empty()) continue;
            matrix4x4<double> t;
            if (!absoluteOrientation(
                    t, source.data(), target.data(), source.size(), nullptr, fitScale, nullptr))
                continue;
            part.transform = t;
            error += squaredResiduals(t, source, target);
            count += source.size();
        }
        std::cout << "optimize: " << count << " points, "
                  << (count ? std::sqrt(error / static_cast<double>(count)) : 0.0) << " error"
                  << std::endl;
    }
}

std::size_t SFMAssembler::addParts() {
    std::vector<vector3<double>> source;
    std::vector<vector3<double>> target;
    std::size_t added = 0;
    double error = 0;
    std::size_t count = 0;
    for (Part& part : parts) {
        if (part.aligned) continue;
        pair(part, source, target);
        if (source.empty()) continue;
        matrix4x4<double> t;
        if (!absoluteOrientation(
                t, source.data(), target.data(), source.size(), nullptr, fitScale, nullptr))
            continue;
        part.transform = t;
        part.aligned = true;
        ++added;
        error += squaredResiduals(t, source, target);
        count += source.size();
    }
    if (added > 0)
        std::cout << "adding " << added << " parts, "
                  << std::sqrt(error / static_cast<double>(count)) << " error" << std::endl;
    return added;
}

void SFMAssembler::assemble(std::size_t reference_part) {
    for (Part& part : parts) part.aligned = false;
    std::fill(pointDefined.begin(), pointDefined.end(), 0);
    if (reference_part >= parts.size()) return;
    parts[reference_part].transform = matrix4x4<double>::identityMatrix();
    parts[reference_part].aligned = true;
    do {
        updatePoints();
        refineParts();
    } while (addParts() > 0);
    matrix4x4<double> r;
    parts[reference_part].transform.inverse(r);
    for (Part& part : parts) part.transform = r * part.transform;
}

}  // namespace quarvel
