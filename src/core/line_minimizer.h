#pragma once

#include <cstdint>
#include <vector>

namespace quarvel {

// Objective of the derivative-free minimiser: the point (n doubles) and the caller's pointer.
using ObjectiveFunction = double (*)(const double* x, void* userData);

// Every objective value passes through this: NaN and values not below 1e50 become 1e50.
double clampObjectiveValue(double value);

// State of one run of minimizeByLineSearches, shared by its line searches. Per direction it
// remembers the last useful step and the curvature of the last good parabola, so later
// searches along the same direction start well.
struct LineMinimizerState {
    int32_t dimension = 0;
    // Net displacements of earlier sweeps, index 0 the most recent.
    std::vector<std::vector<double>> acceleration_directions;
    int32_t acceleration_count = 0;
    int32_t acceleration_capacity = 0;
    std::vector<double> coordinate_steps;  // 0: not yet known
    std::vector<double> acceleration_steps;
    std::vector<double> coordinate_curvatures;  // 0: none
    std::vector<double> acceleration_curvatures;
    int32_t evaluation_count = 0;  // objective calls; cache hits do not count
    bool cache_valid = false;
    double cached_step = 0.0;
    double cached_value = 0.0;
    std::vector<double> line_start;
    double* trial_point = nullptr;  // the caller's point, overwritten by trial points
    const double* line_direction = nullptr;
    ObjectiveFunction objective = nullptr;
    void* user_data = nullptr;
};

// A sample (abscissa along the line, clamped value).
struct LineSample {
    double t = 0.0;
    double f = 0.0;
};

// Minimises from x by sweeps of line minimisations, first along the acceleration directions
// and then along each axis; x receives the best point and value its clamped objective.
// status: 0 when a sweep brought no decrease, 1 when more than maxEvaluations calls were made
// (maxEvaluations above 999,999,999 means no budget; the search that crosses the budget
// finishes first). initialSteps (n values or null for zeros) seeds the axis steps. Draws
// random numbers from rand(); single-threaded per run.
void minimizeByLineSearches(int32_t& status,
                            double& value,
                            double* x,
                            const double* initialSteps,
                            int32_t n,
                            int32_t maxEvaluations,
                            ObjectiveFunction objective,
                            void* userData);

// One line minimisation from x (whose objective is value) along direction. Moves x to the
// best point found and updates value, and the step and curvature for the next search along
// this direction.
void lineMinimize(LineMinimizerState& state,
                  double* x,
                  const double* direction,
                  double& value,
                  double& step,
                  double& curvature,
                  ObjectiveFunction objective);

// The clamped objective at line_start + t * line_direction, with a one-entry cache.
double evaluateAlongLine(LineMinimizerState& state, double t);

// Parabola through three samples: curvature A, vertex abscissa X and value F. Returns 0, or
// -1 when two abscissae coincide.
int fitParabolaThreePoints(const LineSample samples[3], double& A, double& X, double& F);
// Parabola a t^2 + b t + c of a given curvature through two samples.
int fitParabolaWithCurvature(double a, LineSample s1, LineSample s2, double& b, double& c);
int parabolaVertex(double a, double b, double c, double& X, double& F);

// 1 - min(|a|, |b|) / max(|a|, |b|); 0 for equal magnitudes, 1 when either is NaN.
double relativeDifference(double a, double b);
// Equal within the square root of the machine epsilon, relatively or absolutely.
bool nearlyEqual(double a, double b);
double comparisonTolerance();

// A safeguarded bracketing search seeded with three samples, ending after trialLimit trials,
// on convergence, or at the first trial no worse than referenceValue. Returns the best
// sample in samples[1] and its left and right neighbours in samples[0] and samples[2] (the
// best itself where there is none on that side).
void slowLineSearch(LineMinimizerState& state,
                    LineSample samples[3],
                    double referenceValue,
                    int trialLimit);

// Diagnostic output on standard output: 0 (the default) prints nothing.
int32_t lineSearchVerbosity();
void setLineSearchVerbosity(int32_t level);

}  // namespace quarvel
