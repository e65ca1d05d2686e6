#include "core/sparse_levenberg_marquardt.h"

#include "core/linear_algebra.h"
#include "core/matrix.h"

#include <cmath>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>

namespace quarvel {

namespace {

// Overflow-checked size arithmetic for the workspace layout.
struct CheckedSize {
    size_t value = 0;
    bool ok = true;

    CheckedSize& add(size_t a) {
        if (a > SIZE_MAX - value) ok = false;
        value += a;
        return *this;
    }
    static size_t mul(size_t a, size_t b, bool& ok) {
        if (a != 0 && b > SIZE_MAX / a) {
            ok = false;
            return 0;
        }
        return a * b;
    }
};

// Offsets, in doubles, of the parts of the one work allocation.
struct Layout {
    size_t residuals, jacobian, trial_globals, trial_blocks, u, v, v_damped, s, y, w, g, dg, db, eg,
        eb, rhs, svd_a, svd_w, svd_ut, svd_vt, svd_work, back_work, total;
    bool ok = true;
};

Layout layoutOf(const SparseLMProblem& p) {
    Layout l{};
    bool ok = true;
    const size_t ng = p.global_count, nb = p.block_param_count, nr = p.residuals_per_block;
    const size_t m = p.block_count;
    CheckedSize at;
    auto part = [&](size_t& offset, size_t count) {
        offset = at.value;
        at.add(count);
    };
    part(l.residuals, CheckedSize::mul(m, nr, ok));
    part(l.jacobian, CheckedSize::mul(CheckedSize::mul(m, ng + nb, ok), nr, ok));
    part(l.trial_globals, ng);
    part(l.trial_blocks, CheckedSize::mul(m, p.block_stride, ok));
    part(l.u, CheckedSize::mul(ng, ng, ok));
    part(l.v, CheckedSize::mul(m, CheckedSize::mul(nb, nb, ok), ok));
    part(l.v_damped, CheckedSize::mul(m, CheckedSize::mul(nb, nb, ok), ok));
    part(l.s, CheckedSize::mul(ng, ng, ok));
    part(l.y, CheckedSize::mul(m, CheckedSize::mul(ng, nb, ok), ok));
    part(l.w, CheckedSize::mul(m, CheckedSize::mul(ng, nb, ok), ok));
    part(l.g, ng);
    part(l.dg, ng);
    part(l.db, CheckedSize::mul(m, nb, ok));
    part(l.eg, ng);
    part(l.eb, CheckedSize::mul(m, nb, ok));
    part(l.rhs, nb);
    // Blocks other than 3 x 3 and 4 x 4 are inverted through a pseudo-inverse.
    const bool general = nb > 0 && nb != 3 && nb != 4;
    part(l.svd_a, general ? nb * nb : 0);
    part(l.svd_w, general ? nb : 0);
    part(l.svd_ut, general ? nb * nb : 0);
    part(l.svd_vt, general ? nb * nb : 0);
    part(l.svd_work, general ? svdWorkSize(static_cast<int>(nb), static_cast<int>(nb)) : size_t(0));
    part(l.back_work, general ? nb : 0);
    l.total = at.value;
    l.ok = ok && at.ok && nb < 65536 && ng < 65536 && l.total <= SIZE_MAX / sizeof(double);
    return l;
}

double sumOfSquares(const double* v, size_t n) {
    double s = 0.0;
    for (size_t k = 0; k < n; ++k) s += v[k] * v[k];
    return s;
}

double dot(const double* a, const double* b, size_t n) {
    double s = 0.0;
    for (size_t k = 0; k < n; ++k) s += a[k] * b[k];
    return s;
}

void flushLine(std::ostream& out) {
    out << '\n';
    out.flush();
}

}  // namespace

size_t sparseLMWorkspaceSize(const SparseLMProblem& problem) {
    const Layout l = layoutOf(problem);
    return l.ok ? l.total * sizeof(double) : 0;
}

int32_t solveSparseLevenbergMarquardt(SparseLMProblem* problem) {
    if (!problem || !problem->model || !problem->jacobian ||
        (problem->global_count > 0 && !problem->globals) ||
        (problem->block_count > 0 && (!problem->blocks || !problem->targets))) {
        throw std::runtime_error(
            "Sparse Levenberg-Marquardt: the problem lacks parameters, "
            "observations or callbacks");
    }
    SparseLMProblem& p = *problem;
    if (p.block_stride < p.block_param_count) {
        throw std::runtime_error(
            "Sparse Levenberg-Marquardt: the block stride is smaller than "
            "the block size");
    }
    const Layout l = layoutOf(p);
    if (!l.ok) return 1;
    std::unique_ptr<double[]> memory(new (std::nothrow) double[l.total > 0 ? l.total : 1]);
    if (!memory) return 1;
    double* ws = memory.get();

    const size_t ng = p.global_count, nb = p.block_param_count, nr = p.residuals_per_block;
    const size_t m = p.block_count, stride = p.block_stride;
    const size_t rows_per_block = ng + nb;
    const size_t residual_count = m * nr;
    // "Per point" figures divide by the block count; an empty problem reports totals.
    const double per_point = m > 0 ? 1.0 / static_cast<double>(m) : 1.0;
    double* residuals = ws + l.residuals;
    double* jac = ws + l.jacobian;
    double* trial_globals = ws + l.trial_globals;
    double* trial_blocks = ws + l.trial_blocks;
    double* u = ws + l.u;
    double* v = ws + l.v;
    double* vd = ws + l.v_damped;
    double* s = ws + l.s;
    double* y = ws + l.y;
    double* w = ws + l.w;
    double* g = ws + l.g;
    double* dg = ws + l.dg;
    double* db = ws + l.db;
    double* eg = ws + l.eg;
    double* eb = ws + l.eb;
    std::ostream& out = std::cout;

    auto evaluate = [&](const double* globals, const double* blocks, double& error) -> int32_t {
        const int32_t rc = p.model(&p, globals, blocks, residuals);
        if (rc != 0) return rc;
        for (size_t k = 0; k < residual_count; ++k) residuals[k] = p.targets[k] - residuals[k];
        error = sumOfSquares(residuals, residual_count);
        return 0;
    };

    double error = 0.0;
    if (const int32_t rc = evaluate(p.globals, p.blocks, error)) return rc;
    const double start_error = error;
    if (p.verbosity == 1) {
        out << "LM sparse: ";
        out.flush();
    } else if (p.verbosity >= 2) {
        out << "LM start, error " << start_error * per_point << " per point";
        flushLine(out);
    }

    double lambda = 0.001;
    int32_t trials = 0;
    int32_t status = 0;
    bool solved_any = false;
    bool finished = false;
    while (!finished) {
        if (const int32_t rc = p.jacobian(&p, p.globals, p.blocks, jac)) return rc;

        // Normal-equation blocks at the current point, reused by every trial here.
        for (size_t k = 0; k < ng * ng; ++k) u[k] = 0.0;
        for (size_t k = 0; k < ng; ++k) eg[k] = 0.0;
        for (size_t i = 0; i < m; ++i) {
            const double* jb = jac + i * rows_per_block * nr;
            const double* r = residuals + i * nr;
            double* vi = v + i * nb * nb;
            double* wi = w + i * ng * nb;
            for (size_t a = 0; a < ng; ++a) {
                const double* ja = jb + a * nr;
                for (size_t b = a; b < ng; ++b) u[a * ng + b] += dot(ja, jb + b * nr, nr);
                for (size_t k = 0; k < nb; ++k) wi[a * nb + k] = dot(ja, jb + (ng + k) * nr, nr);
                eg[a] += dot(ja, r, nr);
            }
            for (size_t k = 0; k < nb; ++k) {
                const double* jk = jb + (ng + k) * nr;
                for (size_t c = k; c < nb; ++c) {
                    vi[k * nb + c] = vi[c * nb + k] = dot(jk, jb + (ng + c) * nr, nr);
                }
                eb[i * nb + k] = dot(jk, r, nr);
            }
        }

        for (;;) {
            const int32_t k = trials + 1;
            status = 0;
            bool singular = false;
            bool singular_block = false;

            for (size_t i = 0; i < m && !singular; ++i) {
                double* d = vd + i * nb * nb;
                const double* src = v + i * nb * nb;
                for (size_t e = 0; e < nb * nb; ++e) d[e] = src[e];
                for (size_t e = 0; e < nb; ++e) d[e * nb + e] *= 1.0 + lambda;
                bool inverted = true;
                if (nb == 3) {
                    inverted = invert3x3(d, d);
                } else if (nb == 4) {
                    inverted = invert4x4(d, d);
                } else if (nb > 0) {
                    // Other block sizes: the pseudo-inverse through a decomposition, in
                    // place of the damped block.
                    double* a = ws + l.svd_a;
                    const int n = static_cast<int>(nb);
                    for (size_t e = 0; e < nb * nb; ++e) a[e] = d[e];
                    computeSvd(a,
                               n,
                               n,
                               n,
                               ws + l.svd_w,
                               ws + l.svd_ut,
                               n,
                               ws + l.svd_vt,
                               n,
                               ws + l.svd_work,
                               svdWorkSize(n, n));
                    svdBackSubstitute(n,
                                      n,
                                      ws + l.svd_w,
                                      ws + l.svd_ut,
                                      n,
                                      ws + l.svd_vt,
                                      n,
                                      nullptr,
                                      n,
                                      n,
                                      d,
                                      n,
                                      ws + l.back_work);
                }
                if (!inverted) singular = singular_block = true;
            }

            if (!singular) {
                // Reduced system S dg = g over the globals.
                for (size_t e = 0; e < ng * ng; ++e) s[e] = u[e];
                for (size_t e = 0; e < ng; ++e) {
                    s[e * ng + e] *= 1.0 + lambda;
                    g[e] = eg[e];
                }
                for (size_t i = 0; i < m; ++i) {
                    const double* wi = w + i * ng * nb;
                    const double* di = vd + i * nb * nb;
                    double* yi = y + i * ng * nb;
                    const double* ebi = eb + i * nb;
                    for (size_t a = 0; a < ng; ++a) {
                        for (size_t c = 0; c < nb; ++c) {
                            double sum = 0.0;
                            for (size_t e = 0; e < nb; ++e) sum += wi[a * nb + e] * di[e * nb + c];
                            yi[a * nb + c] = sum;
                        }
                    }
                    for (size_t a = 0; a < ng; ++a) {
                        const double* ya = yi + a * nb;
                        for (size_t b = a; b < ng; ++b) s[a * ng + b] -= dot(ya, wi + b * nb, nb);
                        g[a] -= dot(ya, ebi, nb);
                    }
                }
                for (size_t a = 0; a < ng; ++a) {
                    for (size_t b = 0; b < a; ++b) s[a * ng + b] = s[b * ng + a];
                }
                if (ng > 0 && !solveSpd(s, g, dg, static_cast<int>(ng))) singular = true;
            }

            if (singular) {
                if (p.verbosity == 1) {
                    out << '!';
                    out.flush();
                } else if (p.verbosity >= 2) {
                    out << "LM singlular";
                    flushLine(out);
                }
                lambda *= 10.0;
                status = singular_block ? 2 : 0;
            } else {
                solved_any = true;
                for (size_t i = 0; i < m; ++i) {
                    const double* wi = w + i * ng * nb;
                    const double* di = vd + i * nb * nb;
                    double* r = ws + l.rhs;
                    for (size_t c = 0; c < nb; ++c) {
                        double sum = eb[i * nb + c];
                        for (size_t a = 0; a < ng; ++a) sum -= wi[a * nb + c] * dg[a];
                        r[c] = sum;
                    }
                    for (size_t c = 0; c < nb; ++c) db[i * nb + c] = dot(di + c * nb, r, nb);
                }
                for (size_t a = 0; a < ng; ++a) trial_globals[a] = p.globals[a] + dg[a];
                for (size_t i = 0; i < m; ++i) {
                    for (size_t c = 0; c < stride; ++c) {
                        trial_blocks[i * stride + c] =
                            p.blocks[i * stride + c] + (c < nb ? db[i * nb + c] : 0.0);
                    }
                }
                double trial_error = 0.0;
                if (const int32_t rc = evaluate(trial_globals, trial_blocks, trial_error)) {
                    return rc;
                }
                if (trial_error < error) {
                    trials = k;
                    double changed = 0.0, before = 0.0;
                    for (size_t a = 0; a < ng; ++a) {
                        changed += dg[a] * dg[a];
                        before += p.globals[a] * p.globals[a];
                    }
                    for (size_t e = 0; e < m * stride; ++e) {
                        const double d = trial_blocks[e] - p.blocks[e];
                        changed += d * d;
                        before += p.blocks[e] * p.blocks[e];
                    }
                    // Relative change; from all-zero parameters the absolute one.
                    const double change =
                        before > 0.0 ? std::sqrt(changed / before) : std::sqrt(changed);
                    for (size_t a = 0; a < ng; ++a) p.globals[a] = trial_globals[a];
                    for (size_t e = 0; e < m * stride; ++e) p.blocks[e] = trial_blocks[e];
                    if (p.verbosity == 1) {
                        out << 'x';
                        out.flush();
                    } else if (p.verbosity >= 2) {
                        out << "LM update, error " << trial_error * per_point << " per point "
                            << change << " change";
                        flushLine(out);
                    }
                    error = trial_error;
                    if (p.max_trials <= k || change <= p.change_threshold) {
                        finished = true;
                    } else {
                        lambda /= 10.0;
                    }
                    break;
                }
                if (p.verbosity == 1) {
                    out << '-';
                    out.flush();
                } else if (p.verbosity >= 2) {
                    out << "LM skip";
                    flushLine(out);
                }
                lambda *= 10.0;
            }
            trials = k;
            if (trials >= p.max_trials) {
                finished = true;
                break;
            }
        }
    }

    // A run whose every trial failed to solve its system has not optimised anything.
    if (!solved_any) status = 2;
    if (p.verbosity == 1) {
        out << ' ' << std::sqrt(start_error * per_point) << " -> " << std::sqrt(error * per_point);
        flushLine(out);
    } else if (p.verbosity >= 2) {
        out << "LM end, error " << error * per_point << " per point";
        flushLine(out);
        out << "LM sparse: " << std::sqrt(start_error * per_point) << " -> "
            << std::sqrt(error * per_point);
        flushLine(out);
    }
    return status;
}

}  // namespace quarvel
