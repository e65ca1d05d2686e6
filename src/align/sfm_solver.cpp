#include "align/sfm_solver.h"

#include "align/sparse_cholesky.h"
#include "align/timer.h"
#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace quarvel {
namespace SFM {

namespace {

// Spin lock of one stored block of an accumulation copy, released on every path out of the
// scope so that an exception from a kernel never leaves the block locked.
class BlockLock {
public:
    explicit BlockLock(std::atomic<int>& flag) : flag_(flag) {
        while (flag_.exchange(1, std::memory_order_acquire) == 1) {
        }
    }
    ~BlockLock() { flag_.store(0, std::memory_order_release); }
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;

private:
    std::atomic<int>& flag_;
};

// The first exception of a parallel phase; later ones are dropped.
class PhaseFailure {
public:
    void store(std::exception_ptr e) {
#pragma omp critical(quarvel_sfm_solver_failure)
        {
            if (!first_) first_ = std::move(e);
        }
    }
    void rethrow() const {
        if (first_) std::rethrow_exception(first_);
    }

private:
    std::exception_ptr first_;
};

void reportSingular(std::uint64_t count) {
    if (count != 0) std::cout << "Warning: inverted " << count << " singular matrices" << std::endl;
}

// Checks a term's block list against the problem's blocks before it indexes anything: A blocks
// and, for a point term, the point's own block (kNoPoint for an A term).
constexpr std::size_t kNoPoint = SIZE_MAX;

void checkTermBlocks(const std::vector<std::size_t>& blocks,
                     std::size_t count_a,
                     std::size_t own_block) {
    for (std::size_t b : blocks) {
        if (b >= count_a && b != own_block) {
            throw std::runtime_error("Bundle adjustment: a term depends on a foreign block");
        }
    }
}

void multiplyDiagonal(MatrixRef m, double factor) {
    for (std::size_t i = 0; i < m.rows; ++i) m(i, i) *= factor;
}

// Scratch of one thread, sized once and reused for every point and term.
struct TermScratch {
    std::vector<std::size_t> terms;
    std::vector<std::size_t> blocks;
    std::vector<std::size_t> sizes;
    std::vector<double> residuals;
    BlockColumn jacobian;

    // Evaluates a point term into the residual and Jacobian buffers.
    void evaluateB(const Problem& problem,
                   const std::vector<std::size_t>& block_sizes,
                   std::size_t count_a,
                   std::size_t point,
                   std::size_t term) {
        const std::size_t m = problem.residualCountB(point, term);
        problem.termBlocksB(point, term, blocks);
        checkTermBlocks(blocks, count_a, count_a + point);
        layout(block_sizes, m);
        problem.evaluateB(point, term, nullptr, residuals.data(), jacobian.data);
    }
    void evaluateA(const Problem& problem,
                   const std::vector<std::size_t>& block_sizes,
                   std::size_t count_a,
                   std::size_t term) {
        const std::size_t m = problem.residualCountA(term);
        problem.termBlocksA(term, blocks);
        checkTermBlocks(blocks, count_a, kNoPoint);
        layout(block_sizes, m);
        problem.evaluateA(term, nullptr, residuals.data(), jacobian.data);
    }

private:
    void layout(const std::vector<std::size_t>& block_sizes, std::size_t m) {
        sizes.resize(blocks.size());
        for (std::size_t k = 0; k < blocks.size(); ++k) sizes[k] = block_sizes[blocks[k]];
        residuals.resize(std::max<std::size_t>(m, 1));
        jacobian.reset(sizes.data(), sizes.size(), m);
        // A term whose blocks are all fixed still gets a valid buffer to write into.
        if (jacobian.values.empty()) jacobian.values.resize(1);
        jacobian.data = jacobian.values.data();
    }
};

std::size_t findIndex(const std::vector<std::size_t>& sorted, std::size_t value) {
    return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), value) -
                                    sorted.begin());
}

}  // namespace

void Solver::requestCovariance(const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
    blockCountA = problem->blockCountA();
    if (blockCountA == 0) return;
    std::vector<std::size_t> sizes(blockCountA);
    for (std::size_t k = 0; k < blockCountA; ++k) sizes[k] = problem->blockSize(k);
    std::vector<unsigned char> mask(blockCountA * blockCountA, 0);
    for (const auto& pair : pairs) {
        if (pair.first >= blockCountA || pair.second >= blockCountA) continue;
        const std::size_t i = std::min(pair.first, pair.second);
        const std::size_t j = std::max(pair.first, pair.second);
        mask[i * blockCountA + j] = 1;
    }
    covariance.init(sizes, sizes, mask.data());
}

bool Solver::buildReducedSystem(double damping) {
    Problem& prob = *problem;
    const std::size_t na = blockCountA;
    const std::size_t nb = blockCountB;
    reduced.setZero();
    rhs.setZero();
    gradient.setZero();

    const int thread_count = std::max(1, maxThreadCount());
    const int copy_count = std::min(4, thread_count);
    std::vector<std::vector<double>> copies(static_cast<std::size_t>(copy_count));
    std::vector<std::unique_ptr<std::atomic<int>[]>> locks(static_cast<std::size_t>(copy_count));
    const std::size_t stored = reduced.blockCols.size();
    std::atomic<std::uint64_t> singular{0};
    PhaseFailure failure;
    const auto point_count = static_cast<std::int64_t>(nb);
    const auto term_count = static_cast<std::int64_t>(termsA.size());

#pragma omp parallel num_threads(thread_count)
    {
        const int t = threadIndex();
        BlockDiagonalMatrix diag;
        BlockVector ga;
        BlockVector rhs_c;
        TermScratch scratch;
        std::vector<std::size_t> a_list;
        std::vector<std::size_t> w_sizes;
        BlockColumn w;
        std::vector<double> v;
        std::vector<double> tmp;
        bool ready = false;
        try {
            diag.init(blockSizesA);
            ga.resize(blockSizesA);
            rhs_c = rhs;
            if (t < copy_count) {
                copies[static_cast<std::size_t>(t)].assign(reduced.values.size(), 0.0);
                locks[static_cast<std::size_t>(t)].reset(new std::atomic<int>[stored]);
                for (std::size_t k = 0; k < stored; ++k) locks[static_cast<std::size_t>(t)][k] = 0;
            }
            ready = true;
        } catch (...) {
            failure.store(std::current_exception());
        }
#pragma omp barrier
        const auto copy_index = static_cast<std::size_t>(t % copy_count);
        // Every thread's set-up must have worked before any touches a shared copy.
        bool all_ready = ready && !copies[copy_index].empty() == !reduced.values.empty() &&
                         (stored == 0 || locks[copy_index]);
        double* copy = copies[copy_index].data();
        std::atomic<int>* lock = locks[copy_index].get();

        // Adds sign * A Bᵀ into stored block (i, j), i < j, of this thread's copy under its lock.
        auto addLocked = [&](std::size_t i, std::size_t j, MatrixRef a, MatrixRef b, bool sub) {
            std::size_t k = 0;
            reduced.block(i, j, &k);
            if (k == SIZE_MAX) {
                throw std::runtime_error("Bundle adjustment: block structure changed");
            }
            MatrixRef target(reduced.rowSizes[i],
                             reduced.colSizes[j],
                             reduced.rowSizes[i] * reduced.colSizes[j] == 0
                                 ? nullptr
                                 : copy + reduced.blockOffsets[k]);
            BlockLock guard(lock[k]);
            if (sub) {
                matrix_sub_ABt(target, a, b);
            } else {
                matrix_add_ABt(target, a, b);
            }
        };

#pragma omp for schedule(dynamic, 100)
        for (std::int64_t pi = 0; pi < point_count; ++pi) {
            if (!all_ready) continue;
            try {
                const auto p = static_cast<std::size_t>(pi);
                const std::size_t own = na + p;
                const std::size_t m = blockSizes[own];
                v.assign(m * m, 0.0);
                MatrixRef vm(m, m, v.empty() ? nullptr : v.data());
                VectorRef gp = gradient.block(own);
                prob.termsB(p, scratch.terms);
                a_list.clear();
                for (std::size_t term : scratch.terms) {
                    prob.termBlocksB(p, term, scratch.blocks);
                    checkTermBlocks(scratch.blocks, na, own);
                    for (std::size_t b : scratch.blocks) {
                        if (b < na) a_list.push_back(b);
                    }
                }
                std::sort(a_list.begin(), a_list.end());
                a_list.erase(std::unique(a_list.begin(), a_list.end()), a_list.end());
                w_sizes.resize(a_list.size());
                for (std::size_t k = 0; k < a_list.size(); ++k) w_sizes[k] = blockSizes[a_list[k]];
                w.reset(w_sizes.data(), w_sizes.size(), m);

                for (std::size_t term : scratch.terms) {
                    scratch.evaluateB(prob, blockSizes, na, p, term);
                    const std::size_t q = scratch.blocks.size();
                    VectorRef r(scratch.jacobian.cols, scratch.residuals.data());
                    for (std::size_t i = 0; i < q; ++i) {
                        const std::size_t bi = scratch.blocks[i];
                        MatrixRef ji = scratch.jacobian.block(i);
                        for (std::size_t j = 0; j < q; ++j) {
                            const std::size_t bj = scratch.blocks[j];
                            MatrixRef jj = scratch.jacobian.block(j);
                            if (bi < na && bj < na) {
                                if (bi == bj) {
                                    matrix_add_ABt_damped(diag.block(bi), ji, jj, damping);
                                } else if (bi < bj) {
                                    addLocked(bi, bj, ji, jj, false);
                                }
                            } else if (bi >= na && bj >= na) {
                                matrix_add_ABt(vm, ji, jj);
                            } else if (bi < na) {
                                matrix_add_ABt(w.block(findIndex(a_list, bi)), ji, jj);
                            }
                        }
                        if (bi < na) {
                            vector_add_Ab(ga.block(bi), ji, r);
                        } else {
                            vector_add_Ab(gp, ji, r);
                        }
                    }
                }
                multiplyDiagonal(vm, damping);
                if (!matrix_invert(vm)) {
                    // A point whose normal block cannot be inverted takes a zero step, so it must
                    // not correct the reduced system either.
                    singular.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                for (std::size_t i = 0; i < a_list.size(); ++i) {
                    const std::size_t ai = a_list[i];
                    MatrixRef wi = w.block(i);
                    tmp.resize(std::max<std::size_t>(wi.rows * m, 1));
                    MatrixRef tm(wi.rows, m, tmp.data());
                    matrix_mul_ABt(tm, wi, vm);
                    for (std::size_t j = i; j < a_list.size(); ++j) {
                        if (j == i) {
                            matrix_sub_ABt(diag.block(ai), tm, wi);
                        } else {
                            addLocked(ai, a_list[j], tm, w.block(j), true);
                        }
                    }
                    vector_sub_Ab(rhs_c.block(ai), tm, gp);
                }
            } catch (...) {
                failure.store(std::current_exception());
            }
        }

#pragma omp for schedule(dynamic, 1)
        for (std::int64_t ti = 0; ti < term_count; ++ti) {
            if (!all_ready) continue;
            try {
                scratch.evaluateA(prob, blockSizes, na, termsA[static_cast<std::size_t>(ti)]);
                const std::size_t q = scratch.blocks.size();
                VectorRef r(scratch.jacobian.cols, scratch.residuals.data());
                for (std::size_t i = 0; i < q; ++i) {
                    const std::size_t bi = scratch.blocks[i];
                    MatrixRef ji = scratch.jacobian.block(i);
                    for (std::size_t j = 0; j < q; ++j) {
                        const std::size_t bj = scratch.blocks[j];
                        if (bj > bi) continue;
                        MatrixRef jj = scratch.jacobian.block(j);
                        if (bj == bi) {
                            matrix_add_ABt_damped(diag.block(bi), ji, jj, damping);
                        } else {
                            addLocked(bj, bi, jj, ji, false);
                        }
                    }
                    vector_add_Ab(ga.block(bi), ji, r);
                }
            } catch (...) {
                failure.store(std::current_exception());
            }
        }

        if (all_ready) {
#pragma omp critical(quarvel_sfm_solver_merge)
            {
                for (std::size_t k = 0; k < ga.size; ++k) {
                    gradient.values[k] += ga.values[k];
                    rhs.values[k] += ga.values[k] + rhs_c.values[k];
                }
                if (t < copy_count) {
                    const std::vector<double>& mine = copies[static_cast<std::size_t>(t)];
                    for (std::size_t k = 0; k < mine.size(); ++k) reduced.values[k] += mine[k];
                }
                for (std::size_t k = 0; k < na; ++k) {
                    const std::size_t n = blockSizesA[k];
                    if (n == 0) continue;
                    matrix_add(reduced.block(k, k), diag.block(k));
                }
            }
        }
    }
    reportSingular(singular.load());
    failure.rethrow();
    return true;
}

bool Solver::solveReducedSystem() {
    // Nothing to factorise when every A block is fixed.
    if (rhs.size == 0) return true;
    CholmodWorkspace workspace;
    return SparseCholesky::solve(workspace.get(), reduced, rhs.values.data(), step.values.data());
}

bool Solver::backSubstitute(double damping) {
    Problem& prob = *problem;
    const std::size_t na = blockCountA;
    std::atomic<std::uint64_t> singular{0};
    PhaseFailure failure;
    const auto point_count = static_cast<std::int64_t>(blockCountB);
#pragma omp parallel
    {
        TermScratch scratch;
        std::vector<double> v;
        std::vector<double> t;
#pragma omp for schedule(dynamic, 100)
        for (std::int64_t pi = 0; pi < point_count; ++pi) {
            const auto p = static_cast<std::size_t>(pi);
            const std::size_t own = na + p;
            try {
                const std::size_t m = blockSizes[own];
                VectorRef dp = step.block(own);
                for (std::size_t k = 0; k < m; ++k) dp[k] = 0;
                v.assign(m * m, 0.0);
                t.assign(std::max<std::size_t>(m, 1), 0.0);
                MatrixRef vm(m, m, v.empty() ? nullptr : v.data());
                VectorRef tv(m, t.data());
                prob.termsB(p, scratch.terms);
                for (std::size_t term : scratch.terms) {
                    scratch.evaluateB(prob, blockSizes, na, p, term);
                    VectorRef r(scratch.jacobian.cols, scratch.residuals.data());
                    const std::size_t q = scratch.blocks.size();
                    for (std::size_t i = 0; i < q; ++i) {
                        const std::size_t bi = scratch.blocks[i];
                        if (bi < na) vector_sub_Atb(r, scratch.jacobian.block(i), step.block(bi));
                    }
                    for (std::size_t i = 0; i < q; ++i) {
                        if (scratch.blocks[i] < na) continue;
                        MatrixRef jp = scratch.jacobian.block(i);
                        vector_add_Ab(tv, jp, r);
                        matrix_add_ABt(vm, jp, jp);
                    }
                }
                multiplyDiagonal(vm, damping);
                if (!matrix_invert(vm)) {
                    // No step for a point whose normal block cannot be inverted.
                    singular.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                vector_mul_Ab(dp, vm, tv);
            } catch (...) {
                failure.store(std::current_exception());
            }
        }
    }
    reportSingular(singular.load());
    failure.rethrow();
    return true;
}

bool Solver::run(Progress* progress) {
    Problem& prob = *problem;
    blockCountA = prob.blockCountA();
    blockCountB = prob.blockCountB();
    blockCount = blockCountA + blockCountB;
    if (blockCount == 0) return false;
    const std::size_t na = blockCountA;
    const std::size_t nb = blockCountB;
    blockSizes.resize(blockCount);
    std::size_t pa = 0;
    std::size_t pb = 0;
    for (std::size_t k = 0; k < blockCount; ++k) {
        blockSizes[k] = prob.blockSize(k);
        (k < na ? pa : pb) += blockSizes[k];
    }
    blockSizesA.assign(blockSizes.begin(), blockSizes.begin() + static_cast<std::ptrdiff_t>(na));

    // Two A blocks are coupled when they share a term or are seen by the same point.
    std::vector<unsigned char> mask(na * na, 0);
    for (std::size_t k = 0; k < na; ++k) mask[k * na + k] = 1;
    std::size_t residual_count = 0;
    std::vector<std::size_t> terms;
    std::vector<std::size_t> blocks;
    std::vector<std::size_t> listed;
    auto markPairs = [&]() {
        for (std::size_t x = 0; x < listed.size(); ++x) {
            for (std::size_t y = 0; y < listed.size(); ++y) {
                if (listed[x] <= listed[y]) mask[listed[x] * na + listed[y]] = 1;
            }
        }
    };
    prob.termsA(terms);
    for (std::size_t term : terms) {
        prob.termBlocksA(term, blocks);
        checkTermBlocks(blocks, na, kNoPoint);
        listed.clear();
        for (std::size_t b : blocks) {
            if (b < na) listed.push_back(b);
        }
        markPairs();
        residual_count += prob.residualCountA(term);
    }
    for (std::size_t p = 0; p < nb; ++p) {
        prob.termsB(p, terms);
        listed.clear();
        for (std::size_t term : terms) {
            prob.termBlocksB(p, term, blocks);
            checkTermBlocks(blocks, na, na + p);
            for (std::size_t b : blocks) {
                if (b < na) listed.push_back(b);
            }
            residual_count += prob.residualCountB(p, term);
        }
        std::sort(listed.begin(), listed.end());
        listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
        markPairs();
    }
    reduced.init(blockSizesA, blockSizesA, mask.data());
    rhs.resize(blockSizesA);
    gradient.resize(blockSizes);
    step.resize(blockSizes);
    prob.termsA(termsA);

    const double f0 = prob.cost(nullptr);
    // The redundancy is signed: more parameters than residuals must not wrap into a huge count.
    // Without redundancy the error figures are taken per residual degree of one, which keeps
    // them finite.
    const std::int64_t redundancy = static_cast<std::int64_t>(residual_count) -
                                    static_cast<std::int64_t>(pa) - static_cast<std::int64_t>(pb);
    const double u = static_cast<double>(std::max<std::int64_t>(redundancy, 1));
    auto perDof = [u](double f) { return std::sqrt(2.0 * f / u); };
    if (verbosity > 1) std::cout << "LM start, variance factor " << perDof(f0) << std::endl;
    if (verbosity == 1) std::cout << "adjusting: " << std::flush;

    double lambda = 0;
    double f = f0;
    Timer timer;
    const auto total = static_cast<std::int64_t>(step.size);
    for (int k = 0; k < maxIterations; ++k) {
        if (progress != nullptr) progress->progress(k * 100.0 / maxIterations);
        timer.reset();
        timer.start();
        const double t0 = timer.elapsed();
        const double damping = 1.0 + lambda;
        buildReducedSystem(damping);
        const double t1 = timer.elapsed();
        if (!solveReducedSystem()) {
            if (verbosity > 1) std::cout << "LM singular S" << std::endl;
            if (verbosity == 1) std::cout << "!" << std::flush;
            lambda = lambda == 0 ? 0.001 : 10 * lambda;
            continue;
        }
        const double t2 = timer.elapsed();
        backSubstitute(damping);
        const double t3 = timer.elapsed();

        double grad = 0;
        double dot = 0;
        const double* g = gradient.values.data();
        double* d = step.values.data();
#pragma omp parallel for schedule(static) reduction(+ : grad, dot)
        for (std::int64_t i = 0; i < total; ++i) {
            grad += g[i] * g[i];
            dot += d[i] * g[i];
        }

        double alpha = 1;
        double fnew = f;
        for (int tries = 0; tries < 34; ++tries) {
            fnew = prob.cost(d);
            if (fnew <= f - 0.001 * alpha * dot) {
                prob.applyStep(d);
                break;
            }
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < total; ++i) d[i] *= 0.5;
            alpha *= 0.5;
        }

        double sa = 0;
        double sb = 0;
        for (std::size_t b = 0; b < blockCount; ++b) {
            VectorRef v = step.block(b);
            double s = 0;
            for (std::size_t i = 0; i < v.size; ++i) s += v[i] * v[i];
            (b < na ? sa : sb) += s;
        }
        // A group without parameters has no step: its root mean square is 0.
        const double da = pa == 0 ? 0 : std::sqrt(sa / static_cast<double>(pa));
        const double db = pb == 0 ? 0 : std::sqrt(sb / static_cast<double>(pb));
        const double fr = perDof(fnew);
        const double df = perDof(f) - fr;
        const double t4 = timer.elapsed();

        if (!(f > fnew)) {
            if (verbosity > 1) std::cout << "LM skip, f=" << fr << ", df=" << df << std::endl;
            if (verbosity == 1) std::cout << "-" << std::flush;
            break;
        }
        if (verbosity > 1) {
            std::cout << "LM update, f=" << fr << ", df=" << df << ", da=" << da << ", db=" << db
                      << ", alpha=" << alpha << ", dot=" << dot << ", grad=" << grad << std::endl;
        }
        if (verbosity == 1) std::cout << "x" << std::flush;
        lambda /= 10;
        const bool converged = tolerance > da && tolerance > db;
        f = fnew;
        if (verbosity > 2) {
            std::cout << "time: " << timer.elapsed() << " sec (S: " << (t1 - t0)
                      << " dpa: " << (t2 - t1) << " dpb: " << (t3 - t2) << " line: " << (t4 - t3)
                      << ")" << std::endl;
        }
        if (converged) break;
    }

    const double e = perDof(f);
    const double e0 = perDof(f0);
    if (verbosity > 1) std::cout << "LM end, error " << e << " per point" << std::endl;
    if (verbosity == 1) std::cout << " " << e0 << " -> " << e << std::endl;
    if (verbosity > 1) std::cout << "bundle_adjust: " << e0 << " -> " << e << std::endl;
    if (progress != nullptr) progress->progress(100);
    variance_factor_ = e;

    if (!covariance.blockCols.empty()) {
        buildReducedSystem(1.0);
        bool ok = false;
        {
            CholmodWorkspace workspace;
            ok = SparseCholesky::inverseBlocks(workspace.get(), reduced, covariance);
        }
        if (!ok) {
            std::cout << "LM singular S" << std::endl;
            return false;
        }
        const double scale = e * e;
        for (double& value : covariance.values) value *= scale;
    }
    return true;
}

}  // namespace SFM
}  // namespace quarvel
