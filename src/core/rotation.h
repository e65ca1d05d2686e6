#pragma once

#include "core/matrix.h"
#include "core/vector.h"

namespace quarvel {

// Conversions between rotation matrices and angles or rotation vectors. Column-vector convention;
// omega/phi/kappa, yaw/pitch/roll and phi/omega/kappa triples are in degrees and stored in the
// order named; Euler angles and rotation vectors are in radians. Files written with one
// convention are read back by its inverse, and the solvers' Jacobians rely on the derivative of
// rotationFromVector. Pure functions; none reports an error.

matrix3x3<double> rotationX(double angle);
matrix3x3<double> rotationY(double angle);
matrix3x3<double> rotationZ(double angle);

// R = Rx(omega) Ry(phi) Rz(kappa).
matrix3x3<double> rotationFromOpk(const vector3<double>& opk);
vector3<double> opkFromRotation(const matrix3x3<double>& r);
// R = Rz(-yaw) Rx(pitch) Ry(roll); yaw comes back in [0, 360]. Within 0.999 of the gimbal
// (|r21| > 0.999) the roll is folded into the yaw.
matrix3x3<double> rotationFromYpr(const vector3<double>& ypr);
vector3<double> yprFromRotation(const matrix3x3<double>& r);
// R = Ry(phi) Rx(omega) Rz(kappa); the triple is (phi, omega, kappa).
matrix3x3<double> rotationFromPok(const vector3<double>& pok);
vector3<double> pokFromRotation(const matrix3x3<double>& r);

// First-order change of the angles (degrees) when R changes by dR, on the non-gimbal branches.
vector3<double> opkDerivative(const matrix3x3<double>& r, const matrix3x3<double>& dr);
vector3<double> yprDerivative(const matrix3x3<double>& r, const matrix3x3<double>& dr);

// Each inverts the product in its name (eulerAnglesZYX inverts Rz(z) Ry(y) Rx(x)); radians.
void eulerAnglesXYZ(const matrix3x3<double>& r, double& x, double& y, double& z);
void eulerAnglesXZY(const matrix3x3<double>& r, double& x, double& y, double& z);
void eulerAnglesYXZ(const matrix3x3<double>& r, double& x, double& y, double& z);
void eulerAnglesYZX(const matrix3x3<double>& r, double& x, double& y, double& z);
void eulerAnglesZXY(const matrix3x3<double>& r, double& x, double& y, double& z);
void eulerAnglesZYX(const matrix3x3<double>& r, double& x, double& y, double& z);

// Rodrigues' formula. When `derivative` is given it receives 27 doubles: row j (j = x, y, z) is
// dR/dr_j flattened row-major.
matrix3x3<double> rotationFromVector(const vector3<double>& r, double* derivative = nullptr);
// Rotation vector of the nearest rotation U Vᵀ of any 3x3 matrix. Small rotations keep their
// size (no cut-off to zero), so sub-arc-second attitude changes survive a round trip.
vector3<double> rotationVectorFromMatrix(const matrix3x3<double>& m);

// M = K Q with K upper triangular (exact zeros below the diagonal) and Q orthogonal, by Givens
// rotations; K's diagonal signs are not normalised. M's left block must be non-singular.
bool rqDecompose3x3(const matrix3x3<double>& m, matrix3x3<double>& k, matrix3x3<double>& q);

}  // namespace quarvel
