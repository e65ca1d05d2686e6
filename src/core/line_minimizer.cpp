#include "core/line_minimizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quarvel {

namespace {

constexpr double kHuge = 1e50;
constexpr double kNoBudget = 999999999;
// The golden-section fraction 2 - phi.
constexpr double kGolden = 0.381966;

std::atomic<int32_t> g_verbosity{0};

bool verbose(int32_t above) {
    return g_verbosity.load(std::memory_order_relaxed) > above;
}

double randomUnit() {
    return (std::rand() + 0.5) / 2147483647.0;
}
double randomUniform(double a, double b) {
    return a + (b - a) * randomUnit();
}
int randomCoin() {
    return std::rand() & 1;
}

bool insideBounds(double v) {
    return v > -kHuge && v < kHuge;
}

// Up to nine samples at positions -4..+4 sorted by abscissa, position 0 holding the lowest
// value seen. Samples pushed beyond either end are forgotten except the highest of them,
// which still tells whether that side is bracketed.
class SampleWindow {
public:
    double left_dropped_value = -kHuge;
    double right_dropped_value = -kHuge;
    double left_dropped_step = 0.0;
    double right_dropped_step = 0.0;
    int left = 0;   // L: samples at 1-L..0
    int right = 0;  // R: samples at 0..R-1

    double& t(int pos) { return steps_[pos + 4]; }
    double& f(int pos) { return values_[pos + 4]; }

    void insert(double t_new, double f_new) {
        if (left == 0) {
            t(0) = t_new;
            f(0) = f_new;
            left = right = 1;
            return;
        }
        int k = 1 - left;
        while (k < right && !(t(k) > t_new)) ++k;
        if (f_new < f(0)) {
            // The new sample becomes the centre; everything else moves around it.
            const int old_left = left, old_right = right;
            LineSample moved[9];
            int count = 0;
            int positions[9];
            for (int p = 1 - old_left; p < old_right; ++p) {
                moved[count] = {t(p), f(p)};
                positions[count++] = p;
            }
            for (int e = 0; e < count; ++e) {
                const int p = positions[e];
                place(p < k ? p - k : p + 1 - k, moved[e]);
            }
            t(0) = t_new;
            f(0) = f_new;
            left = std::clamp(old_left + k, 1, 5);
            right = std::clamp(old_right + 1 - k, 1, 5);
        } else if (k <= -4) {
            if (f_new > left_dropped_value ||
                (f_new == left_dropped_value && t_new < left_dropped_step)) {
                left_dropped_value = f_new;
                left_dropped_step = t_new;
            }
        } else if (k <= 0) {
            shift(1 - left, k - 1, -1);
            t(k - 1) = t_new;
            f(k - 1) = f_new;
            left = std::min(left + 1, 5);
        } else if (k <= 4) {
            shift(k, right - 1, 1);
            t(k) = t_new;
            f(k) = f_new;
            right = std::min(right + 1, 5);
        } else {
            if (f_new > right_dropped_value ||
                (f_new == right_dropped_value && t_new > right_dropped_step)) {
                right_dropped_value = f_new;
                right_dropped_step = t_new;
            }
        }
    }

    // Moves positions from..to by offset, from the far end so nothing is overwritten.
    void shift(int from, int to, int offset) {
        if (from > to) return;
        if (offset > 0) {
            for (int p = to; p >= from; --p) place(p + offset, {t(p), f(p)});
        } else {
            for (int p = from; p <= to; ++p) place(p + offset, {t(p), f(p)});
        }
    }

    double low() {
        return left_dropped_value > -kHuge ? std::min(left_dropped_step, t(1 - left)) : t(1 - left);
    }
    double high() {
        return right_dropped_value > -kHuge ? std::max(right_dropped_step, t(right - 1))
                                            : t(right - 1);
    }
    double span() { return high() - low(); }

    bool leftBracketed() {
        if (left_dropped_value > f(0)) return true;
        for (int p = 1 - left; p < 0; ++p) {
            if (f(p) > f(0)) return true;
        }
        return false;
    }
    bool rightBracketed() {
        if (right_dropped_value > f(0)) return true;
        for (int p = 1; p < right; ++p) {
            if (f(p) > f(0)) return true;
        }
        return false;
    }

    bool isConverged() {
        if (left < 2 || right < 2 || !(f(-1) >= f(0)) || !(f(0) <= f(1))) return false;
        if (!leftBracketed() || !rightBracketed()) return false;
        const double tau = comparisonTolerance();
        if (t(0) != 0.0) {
            return relativeDifference(t(1), t(0)) <= tau && relativeDifference(t(-1), t(0)) <= tau;
        }
        return std::abs(t(1)) <= tau && std::abs(t(-1)) <= tau;
    }

private:
    // Stores a moved sample, or lets it fall off an end into that side's dropped record.
    void place(int pos, LineSample s) {
        if (pos > 4) {
            if (s.f > right_dropped_value) {
                right_dropped_value = s.f;
                right_dropped_step = s.t;
            }
        } else if (pos < -4) {
            if (s.f > left_dropped_value) {
                left_dropped_value = s.f;
                left_dropped_step = s.t;
            }
        } else {
            t(pos) = s.t;
            f(pos) = s.f;
        }
    }

    double steps_[9] = {};
    double values_[9] = {};
};

struct Candidate {
    bool valid = false;
    double vertex = 0.0;
    double score = kHuge;
};

Candidate fitCandidate(SampleWindow& w, int a, int b, int c, double score) {
    const LineSample s[3] = {{w.t(a), w.f(a)}, {w.t(b), w.f(b)}, {w.t(c), w.f(c)}};
    double A = 0, X = 0, F = 0;
    Candidate cand;
    if (fitParabolaThreePoints(s, A, X, F) == 0 && A > 0.0 && A < kHuge) {
        cand.valid = true;
        cand.vertex = X;
        cand.score = score;
    }
    return cand;
}

}  // namespace

double clampObjectiveValue(double value) {
    if (std::isnan(value) || value >= kHuge) return kHuge;
    return value;
}

double comparisonTolerance() {
    static const double tolerance = [] {
        double x = 2.0;
        for (int k = 0; k < 52; ++k) x = (x + 1.0) / 2.0;
        return std::sqrt(x - 1.0);
    }();
    return tolerance;
}

int32_t lineSearchVerbosity() {
    return g_verbosity.load();
}
void setLineSearchVerbosity(int32_t level) {
    g_verbosity.store(level);
}

double relativeDifference(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return 1.0;
    const double x = std::abs(a), y = std::abs(b);
    if (x == y) return 0.0;
    return 1.0 - std::min(x, y) / std::max(x, y);
}

bool nearlyEqual(double a, double b) {
    const double tau = comparisonTolerance();
    if (b == 0.0 && std::abs(a) < tau) return true;
    if (a == 0.0 && std::abs(b) < tau) return true;
    if (((a > 0 && b > 0) || (a < 0 && b < 0)) && relativeDifference(a, b) < tau) return true;
    return std::abs(a - b) < tau;
}

int fitParabolaThreePoints(const LineSample samples[3], double& A, double& X, double& F) {
    LineSample s[3] = {samples[0], samples[1], samples[2]};
    std::sort(s, s + 3, [](const LineSample& p, const LineSample& q) { return p.t < q.t; });
    const double a = s[0].t, b = s[1].t, c = s[2].t;
    if (a == c || b == a || c == b) return -1;
    const double m1 = (a + b) / 2, m2 = (b + c) / 2;
    if (m1 == m2) return -1;
    const double s1 = (s[1].f - s[0].f) / (b - a);
    const double s2 = (s[2].f - s[1].f) / (c - b);
    const double delta = s2 - s1;
    A = 0.5 * delta / (m2 - m1);
    if (delta == 0.0) {
        X = 0.0;
        F = s[1].f;
    } else {
        X = (m1 * s2 - m2 * s1) / delta;
        F = s[1].f - A * (b - X) * (b - X);
    }
    return 0;
}

int fitParabolaWithCurvature(double a, LineSample s1, LineSample s2, double& b, double& c) {
    if (s2.t < s1.t) std::swap(s1, s2);
    if (s1.t == s2.t) return -1;
    const double t1 = s1.t, t2 = s2.t;
    b = (s2.f - s1.f - a * (t2 - t1) * (t2 + t1)) / (t2 - t1);
    c = (s1.f + s2.f - a * (t1 * t1 + t2 * t2) - b * (t1 + t2)) / 2;
    return 0;
}

int parabolaVertex(double a, double b, double c, double& X, double& F) {
    if (a == 0.0) return -1;
    X = -0.5 * b / a;
    F = -0.25 * b * b / a + c;
    return 0;
}

double evaluateAlongLine(LineMinimizerState& state, double t) {
    if (state.cache_valid && t == state.cached_step) return state.cached_value;
    for (int32_t k = 0; k < state.dimension; ++k) {
        state.trial_point[k] = state.line_start[k] + t * state.line_direction[k];
    }
    ++state.evaluation_count;
    const double value = clampObjectiveValue(state.objective(state.trial_point, state.user_data));
    if (verbose(2)) {
        std::printf("function value is %lg\n", value);
        std::fflush(stdout);
    }
    state.cached_step = t;
    state.cached_value = value;
    state.cache_valid = true;
    return value;
}

void slowLineSearch(LineMinimizerState& state,
                    LineSample samples[3],
                    double referenceValue,
                    int trialLimit) {
    SampleWindow w;
    // The middle sample goes in first so that, among equal values, it stays the centre.
    for (int k : {1, 0, 2}) w.insert(samples[k].t, std::min(samples[k].f, kHuge));

    int parabolic = 0;
    for (int trial = 0;;) {
        bool end_requested = false;
        bool have = false;
        double u = 0.0;

        if (parabolic < 2) {
            Candidate c[3];
            if (w.left >= 2 && w.right >= 2 && insideBounds(w.f(-1)) && insideBounds(w.f(1))) {
                c[0] = fitCandidate(w, -1, 0, 1, std::max(w.f(-1), w.f(1)));
                if (c[0].valid && !(w.t(-1) < c[0].vertex && c[0].vertex < w.t(1))) {
                    c[0].valid = false;
                }
            }
            if (w.left >= 3 && w.right >= 1 && insideBounds(w.f(-2)) && insideBounds(w.f(-1))) {
                c[1] = fitCandidate(w, -2, -1, 0, w.f(-2));
            }
            if (w.right >= 3 && w.left >= 1 && insideBounds(w.f(1)) && insideBounds(w.f(2))) {
                c[2] = fitCandidate(w, 0, 1, 2, w.f(2));
            }
            int best = -1;
            for (int k = 0; k < 3; ++k) {
                if (!c[k].valid) continue;
                if (w.left >= 2 && !(c[k].vertex > w.t(-1))) continue;
                if (w.right >= 2 && !(c[k].vertex < w.t(1))) continue;
                if (!(c[k].score < kHuge)) continue;
                if (best < 0 || c[k].score < c[best].score) best = k;
            }
            if (best >= 0) {
                u = c[best].vertex;
                have = true;
                // A vertex on the centre teaches nothing: nudge it off, doubling the nudge.
                double d = 0.05;
                for (int tries = 0; u == w.t(0) && have; ++tries, d *= 2) {
                    if (tries >= 64) {
                        end_requested = true;
                        break;
                    }
                    if (w.left < 2 && w.right >= 2) {
                        u -= d * (w.t(1) - w.t(0));
                    } else if (w.right < 2 && w.left >= 2) {
                        u += d * (w.t(0) - w.t(-1));
                    } else if (w.left >= 2 && w.right >= 2) {
                        const double step = d * (w.t(1) - w.t(-1));
                        if (w.t(1) - w.t(0) > w.t(0) - w.t(-1)) {
                            u += step;
                            if (u >= w.t(1)) end_requested = true;
                        } else {
                            u -= step;
                            if (u <= w.t(-1)) end_requested = true;
                        }
                        if (end_requested) break;
                    } else {
                        have = false;
                    }
                }
                if (have && !end_requested && !(std::abs(u) < kHuge)) have = false;
                if (have) ++parabolic;
            }
        }

        if (end_requested) break;

        bool end_after_eval = false;
        if (!have) {
            parabolic = 0;
            const bool left_b = w.leftBracketed();
            const bool right_b = w.rightBracketed();
            const double lo = w.low(), hi = w.high(), span = hi - lo;
            if (!left_b && !right_b) {
                u = hi - w.t(0) <= w.t(0) - lo ? hi + 20 * span : lo - 20 * span;
            } else if (left_b && !right_b) {
                u = hi + 20 * span;
            } else if (!left_b && right_b) {
                u = lo - 20 * span;
            } else {
                // A side bracketed only by its dropped record uses that record's abscissa.
                const double right_t = w.right >= 2 ? w.t(1) : w.right_dropped_step;
                const double left_t = w.left >= 2 ? w.t(-1) : w.left_dropped_step;
                if (right_t - w.t(0) > w.t(0) - left_t) {
                    u = w.t(0) + kGolden * (right_t - w.t(0));
                } else {
                    u = w.t(0) - kGolden * (w.t(0) - left_t);
                }
                if (u == w.t(0)) end_after_eval = true;
            }
        }

        // Abscissae this far out only come from runaway spans; they are not evaluated.
        if (!(std::abs(u) < kHuge)) break;
        const double y = std::min(evaluateAlongLine(state, u), kHuge);
        if (y <= -kHuge || w.isConverged() || end_after_eval) break;
        w.insert(u, y);
        if (y <= referenceValue || w.isConverged()) break;
        if (++trial >= trialLimit) break;
    }

    samples[1] = {w.t(0), w.f(0)};
    samples[0] = w.left >= 2 ? LineSample{w.t(-1), w.f(-1)} : samples[1];
    samples[2] = w.right >= 2 ? LineSample{w.t(1), w.f(1)} : samples[1];
}

void lineMinimize(LineMinimizerState& state,
                  double* x,
                  const double* direction,
                  double& value,
                  double& step,
                  double& curvature,
                  ObjectiveFunction objective) {
    if (verbose(1)) std::printf("start line minimize.\n");
    const int32_t n = state.dimension;
    state.line_start.assign(x, x + n);
    state.cache_valid = false;
    state.trial_point = x;
    state.line_direction = direction;
    state.objective = objective;

    // Slots: 0 ends up holding the best sample.
    LineSample s0{0.0, value}, s1, s2;
    const bool limited = step != 0.0;
    const double s = limited ? step : 1.0;
    const double g = limited ? std::abs(step) : 1.0;
    const double limit = 100 * g;
    if (verbose(2)) std::printf("First point at %lg, function value = %lg\n", 0.0, value);
    s1.t = s * randomUniform(0.9, 1.1);
    s1.f = evaluateAlongLine(state, s1.t);
    if (verbose(2)) std::printf("Second point at %lg (old_x0 = %lg)\n", s1.t, s);

    enum class Next { Expand, Slow, Vertex, Finish };
    Next next = Next::Expand;
    double vertex = 0.0;

    if (curvature > 0.0) {
        double b = 0, c = 0, X = 0, F = 0;
        const bool ok = fitParabolaWithCurvature(curvature, s1, s0, b, c) == 0 &&
                        parabolaVertex(curvature, b, c, X, F) == 0;
        if (ok && !(limited && std::abs(X) >= limit) && !nearlyEqual(X, s1.t) &&
            !nearlyEqual(X, s0.t) && insideBounds(X) && insideBounds(s1.t) && insideBounds(s0.t)) {
            s2.t = X;
            s2.f = evaluateAlongLine(state, s2.t);
            if (verbose(2)) std::printf("Third point at %lg\n", s2.t);
            const LineSample three[3] = {s0, s1, s2};
            double A = 0, Xp = 0, Fp = 0;
            if (fitParabolaThreePoints(three, A, Xp, Fp) != 0 || !(A > 0.0) ||
                (limited && std::abs(Xp) >= limit)) {
                next = Next::Slow;
            } else if (Fp >= s0.f) {
                if (verbose(2)) {
                    std::printf(
                        "Doing slow line search (parabola fit returned suspect min value).\n");
                }
                next = Next::Slow;
            } else if (s2.f < s0.f && s2.f < s1.f && 1.5 * (s0.f - s2.f) >= s0.f - Fp) {
                std::swap(s0, s2);
                next = Next::Finish;
            } else {
                vertex = Xp;
                next = Next::Vertex;
            }
        }
    }

    if (next == Next::Expand) {
        s2.t = s1.f < s0.f ? 2 * s1.t : -s1.t;
        s2.t *= randomUniform(0.8, 1.2);
        s2.f = evaluateAlongLine(state, s2.t);
        if (verbose(2)) std::printf("Third point at %lg\n", s2.t);
        const LineSample three[3] = {s0, s1, s2};
        double A = 0, X = 0, F = 0;
        if (fitParabolaThreePoints(three, A, X, F) != 0 || !(A > 0.0)) {
            if (verbose(2))
                std::printf("Parabola fit failed. Switching to slow line search mode.\n");
            next = Next::Slow;
        } else if (limited && std::abs(X) >= limit) {
            next = Next::Slow;
        } else {
            vertex = X;
            next = Next::Vertex;
        }
    }

    if (next == Next::Vertex) {
        const double fx = evaluateAlongLine(state, vertex);
        if (fx > s0.f) {
            if (verbose(2)) {
                std::printf("Doing a slow line search because f(x0) is too large (x0 = %lg).\n",
                            vertex);
            }
            next = Next::Slow;
        } else {
            s0 = {vertex, fx};
            if (s2.f < s1.f) std::swap(s1, s2);
            if (s1.f < s0.f) std::swap(s0, s1);
            next = Next::Finish;
        }
    }

    if (next == Next::Slow) {
        // The bracketing search needs three distinct abscissae.
        for (int guard = 0; guard < 1000; ++guard) {
            LineSample* a = nullptr;
            LineSample* b = nullptr;
            if (s0.t == s1.t) {
                a = &s0;
                b = &s1;
            } else if (s1.t == s2.t) {
                a = &s1;
                b = &s2;
            } else if (s2.t == s0.t) {
                a = &s2;
                b = &s0;
            } else {
                break;
            }
            LineSample* moved = randomCoin() ? b : a;
            moved->t += randomUniform(-1.0, 1.0);
            moved->f = evaluateAlongLine(state, moved->t);
        }
        LineSample samples[3] = {s1, s0, s2};
        slowLineSearch(state, samples, s0.f, 20);
        s1 = samples[0];
        s0 = samples[1];
        s2 = samples[2];
    }

    for (int32_t k = 0; k < n; ++k) x[k] = state.line_start[k];
    if (std::abs(s0.t) < 0.1 * g) {
        step = s0.t < 0 ? -0.1 * g : 0.1 * g;
    } else {
        step = s0.t;
    }
    const LineSample three[3] = {s0, s1, s2};
    double A = 0, X = 0, F = 0;
    curvature = fitParabolaThreePoints(three, A, X, F) == 0 && A > 0.0 ? A : 0.0;
    if (s0.f != value) {
        for (int32_t k = 0; k < n; ++k) x[k] += s0.t * direction[k];
        value = s0.f;
    }
    if (verbose(1)) {
        std::printf("finish line minimize.\n");
        std::fflush(stdout);
    }
}

void minimizeByLineSearches(int32_t& status,
                            double& value,
                            double* x,
                            const double* initialSteps,
                            int32_t n,
                            int32_t maxEvaluations,
                            ObjectiveFunction objective,
                            void* userData) {
    if (n < 0) n = 0;
    LineMinimizerState state;
    state.dimension = n;
    state.acceleration_directions.assign(n, {});
    state.acceleration_capacity = n;
    state.coordinate_steps.assign(n, 0.0);
    if (initialSteps) state.coordinate_steps.assign(initialSteps, initialSteps + n);
    state.acceleration_steps.assign(n, 0.0);
    state.coordinate_curvatures.assign(n, 0.0);
    state.acceleration_curvatures.assign(n, 0.0);
    state.objective = objective;
    state.user_data = userData;
    state.line_start.assign(n, 0.0);

    value = clampObjectiveValue(objective(x, userData));
    state.evaluation_count = 1;
    if (verbose(2)) {
        std::printf("function value is %lg\n", value);
        std::fflush(stdout);
    }
    const bool budgeted = maxEvaluations <= kNoBudget;
    auto overBudget = [&] { return budgeted && state.evaluation_count > maxEvaluations; };

    std::vector<double> axis(n, 0.0);
    std::vector<double> sweep_start(n);
    for (int32_t sweep = 0;; ++sweep) {
        if (verbose(0)) {
            std::printf("iteration = %d ********************************\n", sweep);
            std::printf("ob = %lg\n", value);
            std::fflush(stdout);
        }
        const double sweep_start_value = value;
        sweep_start.assign(x, x + n);

        if (verbose(1)) std::printf("start acceleration line minimizations ------------------\n");
        for (int32_t k = 0; k < state.acceleration_count; ++k) {
            if (verbose(1)) std::printf("acceleration line search %d\n", k);
            lineMinimize(state,
                         x,
                         state.acceleration_directions[k].data(),
                         value,
                         state.acceleration_steps[k],
                         state.acceleration_curvatures[k],
                         objective);
            if (overBudget()) {
                status = 1;
                return;
            }
        }
        if (verbose(1)) std::printf("start coordinate line minimizations ------------------\n");
        for (int32_t i = 0; i < n; ++i) {
            if (verbose(1)) std::printf("coord line search %d\n", i);
            axis[i] = 1.0;
            lineMinimize(state,
                         x,
                         axis.data(),
                         value,
                         state.coordinate_steps[i],
                         state.coordinate_curvatures[i],
                         objective);
            axis[i] = 0.0;
            if (overBudget()) {
                status = 1;
                return;
            }
        }
        if (value >= sweep_start_value) {
            status = 0;
            return;
        }

        // The sweep's net displacement becomes the newest acceleration direction.
        std::vector<double> d;
        const int32_t count = state.acceleration_count;
        if (count < n) {
            d.resize(n);
            state.acceleration_count = count + 1;
        } else {
            d = std::move(state.acceleration_directions[n - 1]);
        }
        for (int32_t k = std::min(count, n - 1); k > 0; --k) {
            state.acceleration_directions[k] = std::move(state.acceleration_directions[k - 1]);
            state.acceleration_steps[k] = state.acceleration_steps[k - 1];
            state.acceleration_curvatures[k] = state.acceleration_curvatures[k - 1];
        }
        for (int32_t k = 0; k < n; ++k) d[k] = x[k] - sweep_start[k];
        state.acceleration_directions[0] = std::move(d);
        state.acceleration_steps[0] = 1.0;
        state.acceleration_curvatures[0] = 0.0;
    }
}

}  // namespace quarvel
