#pragma once

#include "core/vector.h"

#include <vector>

namespace quarvel {

// The convex hull of a small 3-D point set described by the planes of its faces, with an
// overlap test between two hulls. Building tests every triple of points against every point
// (fourth power of the count): meant for a handful of points such as the corners of a cell
// or a box. Plain value, not synchronised.
class ConvexHull {
public:
    // The plane normal . p + offset = 0 with a unit normal pointing away from the hull:
    // the hull's points give values below 1e-8.
    struct Face {
        double nx, ny, nz, offset;
    };

    std::vector<vector3<double>> points;
    std::vector<Face> faces;

    // Appends the face planes of `input` to hull.faces (the hull is expected empty) and makes
    // hull.points a copy of the input. A face holding more than three points yields one plane
    // per triple on it; fewer than four points, or points in one plane, give no faces.
    static void build(ConvexHull& hull, const std::vector<vector3<double>>& input);

    // True when no face plane of either hull has all the other hull's points on or outside
    // it. Only face planes are tried as separators, and touching hulls do not intersect.
    static bool intersects(const ConvexHull& first, const ConvexHull& second);
};

// Whether the convex hulls of two point sets meet (touching counts), by the Gilbert-Johnson-
// Keerthi distance iteration on their Minkowski difference. Works for degenerate sets too (a
// point, a segment, a flat polygon). Empty sets never meet.
bool convexHullsIntersect(const std::vector<vector3<double>>& first,
                          const std::vector<vector3<double>>& second);

// A point of the Graham scan with its angle key relative to the pivot: -(x - px) / (y - py),
// rising with the polar angle from the positive x axis; NaN for a point on the pivot.
template <typename T>
struct gs_point {
    T x, y, key;
};

// Orders scan points by angle key, and points with equal keys (or NaN keys) by squared
// distance to the pivot, nearer first.
template <typename T>
struct gs_point_comparator {
    T pivot_x, pivot_y;
    bool operator()(const gs_point<T>& a, const gs_point<T>& b) const {
        if (a.key < b.key) return true;
        if (b.key < a.key) return false;
        const T da = (a.x - pivot_x) * (a.x - pivot_x) + (a.y - pivot_y) * (a.y - pivot_y);
        const T db = (b.x - pivot_x) * (b.x - pivot_x) + (b.y - pivot_y) * (b.y - pivot_y);
        return da < db;
    }
};

// Appends the vertices of the convex hull of `input` to `output` (callers pass it empty),
// from the last vertex of the counter-clockwise scan back to the pivot (the lowest point,
// leftmost among equals): clockwise with y up. Points inside edges and duplicates are
// dropped. With fewer than four points the output becomes a copy of the input. Points with
// a coordinate that is not finite take no part in a hull.
void convexHull2D(const std::vector<vector2<double>>& input, std::vector<vector2<double>>& output);
void convexHull2D(const std::vector<vector2<float>>& input, std::vector<vector2<float>>& output);

}  // namespace quarvel
