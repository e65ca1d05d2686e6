#pragma once

namespace quarvel {

// Real roots of polynomials with double coefficients in ascending powers (coefficient k
// multiplies x^k). Pure functions, no heap memory, every iteration bounded. Invalid arguments give
// 0 roots and write nothing.

// One member of a Sturm sequence; at most degree 12.
struct SturmPolynomial {
    int order = 0;
    double coefficients[13] = {};
};

// Every distinct real root of a polynomial of degree up to 11 (count = degree + 1 <= 12),
// ascending, each once whatever its multiplicity. Zero leading coefficients are dropped. Roots
// beyond ±1e32 are not found, and roots closer than the remainder cut-off (1e-12) may merge.
// `roots` must hold `degree` values.
int findRealRoots(const double* coefficients, int count, double* roots);

// Fills members 1.. of `sequence` (member 0 holds the degree-d polynomial); returns the index of
// the last member. The array must hold 12 members.
int buildSturmSequence(int degree, SturmPolynomial* sequence);
// Number of distinct real roots; the sign changes at -inf and +inf go to the out-parameters.
int countRealRoots(int last,
                   const SturmPolynomial* sequence,
                   int& changes_at_minus_infinity,
                   int& changes_at_plus_infinity);
int countSignChanges(int last, const SturmPolynomial* sequence, double x);
// Writes (changes_lo - changes_hi) roots of (lo, hi] into `roots`, ascending.
void bisectRoots(int last,
                 const SturmPolynomial* sequence,
                 int changes_lo,
                 int changes_hi,
                 double* roots,
                 double lo,
                 double hi);
// Illinois regula falsi on [a, b]; false when p(a) and p(b) share a sign or 800 steps do not
// converge.
bool regulaFalsiRoot(int order, const double* coefficients, double& root, double a, double b);
double evaluatePolynomial(int order, const double* coefficients, double x);

// x² + p x + q; roots written as (sqrt(D) - p/2, -p/2 - sqrt(D)).
int solveQuadraticMonic(double* roots, double p, double q);
// count 3: monic x³ + c2 x² + c1 x + c0; count 4: c3 x³ + ... with the lower-degree fallbacks.
// Returns the number of roots written (three slots), or -1 when every x is a root.
int solveCubic(const double* coefficients, int count, double* roots);
// count 4: monic quartic; count 5: c4 x⁴ + ... (a zero c4 falls back to the cubic). Roots come
// in the order of the solution branches, not sorted; four slots.
int solveQuartic(const double* coefficients, int count, double* roots);

}  // namespace quarvel
