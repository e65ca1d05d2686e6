#include "mesh/elevation/point_height_filter.h"

#include "core/exceptions.h"
#include "core/kd_tree2.h"

#include <CGAL/Orthogonal_k_neighbor_search.h>
#include <CGAL/Search_traits_3.h>
#include <CGAL/Simple_cartesian.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>

namespace quarvel {

namespace {

using PlanarTree = geom::KdTree2<geom::KdTree2NodeUserData, unsigned int>;

constexpr size_t kHeightNeighbours = 9;
constexpr unsigned kSpacingNeighbours = 16;
// 2 pi, rounded as the spacing estimate has always used it.
constexpr double kTwoPi = 6.283;

using SpacingKernel = CGAL::Simple_cartesian<double>;
using SpacingTraits = CGAL::Search_traits_3<SpacingKernel>;
using SpacingSearch = CGAL::Orthogonal_k_neighbor_search<SpacingTraits>;

}  // namespace

bool medianFilterHeights(std::vector<vector3<float>>& points) {
    std::cout << "filtering point cloud... " << std::flush;
    const auto start = std::chrono::steady_clock::now();
    const size_t n = points.size();
    // The planar tree indexes points with 32 bits.
    if (n == 0 || n > size_t(UINT32_MAX)) return false;
    std::vector<vector2<float>> planar(n);
    for (size_t k = 0; k < n; ++k) planar[k] = vector2<float>(points[k][0], points[k][1]);
    PlanarTree tree;
    tree.build(planar, 8, 64);

    std::vector<float> heights(n);
    StoredException failure;
#pragma omp parallel
    {
        PlanarTree::Queue queue;
        std::vector<PlanarTree::Neighbour> found;
        float window[kHeightNeighbours];
#pragma omp for schedule(dynamic, 10)
        for (int64_t k = 0; k < int64_t(n); ++k) {
            if (failure.hasException()) continue;
            try {
                tree.nearest(planar, planar[size_t(k)], found, kHeightNeighbours, queue);
                // Nearest first; equal distances by index, so the choice never depends on the
                // order in which the search met them.
                std::sort(found.begin(), found.end());
                const size_t f = found.size();
                const size_t h = (f + 1) / 2;
                const size_t m = 2 * h - 1;
                for (size_t i = 0; i < m; ++i) window[i] = points[found[i].second][2];
                std::nth_element(window, window + (h - 1), window + m);
                heights[size_t(k)] = window[h - 1];
            } catch (const std::exception& e) {
                failure.store(e);
            } catch (...) {
                failure.storeUnknown();
            }
        }
    }
    failure.rethrow();
    for (size_t k = 0; k < n; ++k) points[k][2] = heights[k];
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "done in " << (s < 0 ? 0 : s) << " sec" << std::endl;
    return true;
}

double estimatePointSpacing(const std::vector<vector3<float>>& points) {
    const size_t n = points.size();
    if (n == 0) return 0;
    std::vector<SpacingKernel::Point_3> sites;
    sites.reserve(n);
    for (const vector3<float>& p : points) sites.emplace_back(p[0], p[1], p[2]);
    SpacingSearch::Tree tree(sites.begin(), sites.end());
    // Built here, once, so that the parallel searches below only read it.
    tree.build();

    std::vector<double> estimates(n);
    StoredException failure;
#pragma omp parallel for schedule(dynamic, 10)
    for (int64_t k = 0; k < int64_t(n); ++k) {
        if (failure.hasException()) continue;
        try {
            const SpacingSearch search(tree, sites[size_t(k)], kSpacingNeighbours);
            double sum = 0;
            unsigned count = 0;
            for (const auto& neighbour : search) {
                sum += neighbour.second;
                ++count;
            }
            estimates[size_t(k)] = count > 0 ? std::sqrt(kTwoPi * sum) / count : 0.0;
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();
    std::nth_element(estimates.begin(), estimates.begin() + n / 2, estimates.end());
    return estimates[n / 2];
}

}  // namespace quarvel
