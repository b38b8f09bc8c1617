#pragma once
// Window projection of points as GLU does it. Matrices are stored with the
// translation in elements 12-14 (row vectors times the matrix, which is the
// same memory layout as OpenGL's column-major column-vector matrices).

namespace korvala::platform::math {

// Object point to window x, y and depth (0..1). False when the point lies
// in the plane of the eye (w = 0).
bool gluProject(double objX, double objY, double objZ, const double modelView[16],
                const double projection[16], const int viewport[4], double* winX, double* winY,
                double* winZ);

// Window point back to object coordinates. False when modelView·projection
// is singular or the point maps to w = 0.
bool gluUnProject(double winX, double winY, double winZ, const double modelView[16],
                  const double projection[16], const int viewport[4], double* objX, double* objY,
                  double* objZ);

// out = a · b for row-vector matrices (apply a first, then b).
void multiplyMatrices(const double a[16], const double b[16], double out[16]);
// False when m is singular.
bool invertMatrix(const double m[16], double out[16]);

}  // namespace korvala::platform::math
