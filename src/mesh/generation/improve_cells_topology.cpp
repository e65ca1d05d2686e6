#include "mesh/generation/improve_cells_topology.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "mesh/generation/graph_cuts_triangulation.h"
#include "mesh/geometry/disjoint_sets.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

namespace quarvel {
namespace {

// Longest and shortest of the six edges of a finite cell.
void edgeRange(const GcCell& c, double& shortest, double& longest) {
    shortest = std::numeric_limits<double>::infinity();
    longest = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) {
            const double l =
                (toVector3(c->vertex(a)->point()) - toVector3(c->vertex(b)->point())).norm();
            shortest = std::min(shortest, l);
            longest = std::max(longest, l);
        }
}

}  // namespace

void improveCellsTopology(GraphCutsTriangulation& t,
                          std::vector<bool>& labels,
                          int max_iterations,
                          const ProgressCallback& progress) {
    std::vector<GcVertex> vertices;
    vertices.reserve(t.number_of_vertices() + 1);
    for (auto it = t.all_vertices_begin(); it != t.all_vertices_end(); ++it) {
        it->info().meshIndex = static_cast<int64_t>(vertices.size());
        vertices.push_back(it);
    }
    const int64_t count = static_cast<int64_t>(vertices.size());
    std::unique_ptr<std::atomic<bool>[]> active(new std::atomic<bool>[size_t(count)]);
    std::unique_ptr<std::atomic<bool>[]> next_active(new std::atomic<bool>[size_t(count)]);
    for (int64_t i = 0; i < count; ++i) active[size_t(i)].store(true, std::memory_order_relaxed);

    const auto reset_indices = [&] {
        for (const GcVertex& v : vertices) v->info().meshIndex = -1;
    };

    double g = 0;
    for (int pass = 0; pass <= max_iterations && t.dimension() == 3; ++pass) {
        const ProgressAdaptor part(progress, g, g + 0.5 * (100 - g));
        for (int64_t i = 0; i < count; ++i)
            next_active[size_t(i)].store(false, std::memory_order_relaxed);
        std::vector<uint64_t> relabel;
        std::mutex relabel_lock;
        std::atomic<int64_t> examined{0}, processed{0};
        const bool detect_only = pass == max_iterations;
        const bool fill = pass % 2 == 0;
        const int64_t step = std::max<int64_t>(count / 100, 1);

        StoredException failure;
#pragma omp parallel
        {
            std::vector<GcCell> around;
            std::map<uint64_t, int64_t> local;
            DisjointSets groups;
            std::vector<uint64_t> mine;
#pragma omp for schedule(dynamic, 64)
            for (int64_t i = 0; i < count; ++i) {
                if (failure.hasException()) continue;
                try {
                    const int64_t done = processed.fetch_add(1, std::memory_order_relaxed) + 1;
                    const GcVertex& v = vertices[size_t(i)];
                    if (active[size_t(i)].load(std::memory_order_relaxed)) {
                        around.clear();
                        t.tds().incident_cells_threadsafe(v, std::back_inserter(around));
                        examined.fetch_add(1, std::memory_order_relaxed);
                        int64_t n_in = 0, n_out = 0;
                        for (const GcCell& c : around) (labels[c->info().index] ? n_in : n_out)++;
                        if (n_in > 0 && n_out > 0) {
                            local.clear();
                            for (size_t k = 0; k < around.size(); ++k)
                                local.emplace(around[k]->info().index, int64_t(k));
                            groups.reset(int64_t(around.size()));
                            for (size_t k = 0; k < around.size(); ++k) {
                                const GcCell& c = around[k];
                                const bool label = labels[c->info().index];
                                for (int s = 0; s < 4; ++s) {
                                    const uint64_t d = c->neighbor(s)->info().index;
                                    const auto it = local.find(d);
                                    if (it != local.end() && labels[d] == label)
                                        groups.unite(int64_t(k), it->second);
                                }
                            }
                            if (groups.setCount() > 2) {
                                next_active[size_t(i)].store(true, std::memory_order_relaxed);
                                mine.clear();
                                if (!detect_only && fill && n_out < n_in) {
                                    double s = 0;
                                    for (const GcCell& c : around) {
                                        if (!labels[c->info().index]) continue;
                                        double shortest, longest;
                                        edgeRange(c, shortest, longest);
                                        s = std::max(s, shortest);
                                    }
                                    for (const GcCell& c : around) {
                                        if (labels[c->info().index] || t.is_infinite(c)) continue;
                                        double shortest, longest;
                                        edgeRange(c, shortest, longest);
                                        if (longest >= 5 * s) continue;
                                        mine.push_back(c->info().index);
                                    }
                                } else if (!detect_only && !fill && n_out >= n_in) {
                                    for (const GcCell& c : around)
                                        if (labels[c->info().index])
                                            mine.push_back(c->info().index);
                                }
                                if (!mine.empty()) {
                                    for (const uint64_t index : mine) {
                                        const GcCell& c = around[size_t(local.at(index))];
                                        for (int k = 0; k < 4; ++k)
                                            next_active[size_t(c->vertex(k)->info().meshIndex)]
                                                .store(true, std::memory_order_relaxed);
                                    }
                                    std::lock_guard<std::mutex> lock(relabel_lock);
                                    relabel.insert(relabel.end(), mine.begin(), mine.end());
                                }
                            }
                            if (done % step == 0 || done == count)
                                part.progress(100.0 * double(done) / double(count));
                        }
                    }
                } catch (const std::exception& e) {
                    failure.store(e);
                } catch (...) {
                    failure.storeUnknown();
                }
            }
        }
        if (failure.hasException()) {
            reset_indices();
            failure.rethrow();
        }
        // Every decision above read the labels of the start of the pass; the new labels only
        // depend on the set of cells chosen, not on the order in which threads chose them.
        if (!detect_only)
            for (const uint64_t index : relabel) labels[index] = fill;
        if (examined.load() == 0) break;
        for (int64_t i = 0; i < count; ++i)
            active[size_t(i)].store(next_active[size_t(i)].load(std::memory_order_relaxed),
                                    std::memory_order_relaxed);
        g = part.to;
    }
    reset_indices();
    progress.progress(100);
}

}  // namespace quarvel
