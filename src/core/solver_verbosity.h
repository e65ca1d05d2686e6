#pragma once

namespace quarvel {

// The one diagnostic level that every refinement routine hands to its solver: 0 (silent) at
// start; 1 or more makes the Levenberg-Marquardt solvers print progress, and the chessboard
// detector its timings, to standard output.
// Safe to read from any thread.
int solverVerbosity();
void setSolverVerbosity(int level);

}  // namespace quarvel
