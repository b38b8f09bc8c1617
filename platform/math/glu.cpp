/*
 * Reimplements GLU's point projection and unprojection with row-vector 4x4 matrices. transform()
 * multiplies a point by one matrix; gluProject applies model-view, then projection, then maps the
 * result to the viewport; and gluUnProject inverts their product with invertMatrix and runs the
 * mapping backwards.
 */
#include "platform/math/glu.h"

#include <cmath>
#include <utility>

namespace korvala::platform::math {

namespace {

// (x, y, z, 1) · m
void transform(const double m[16], const double in[4], double out[4]) {
    for (int c = 0; c < 4; ++c)
        out[c] = in[0] * m[c] + in[1] * m[4 + c] + in[2] * m[8 + c] + in[3] * m[12 + c];
}

}  // namespace

void multiplyMatrices(const double a[16], const double b[16], double out[16]) {
    // Results go to a temporary first, so out may be the same array as a or b.
    double r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = s;
        }
    for (int i = 0; i < 16; ++i)
        out[i] = r[i];
}

bool invertMatrix(const double m[16], double out[16]) {
    // Gauss-Jordan with partial pivoting on [m | I].
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = m[i * 4 + j];
            a[i][j + 4] = i == j ? 1.0 : 0.0;
        }
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        // Only an exact zero pivot counts as singular; a nearly singular matrix still gets
        // inverted.
        if (a[pivot][c] == 0.0)
            return false;
        if (pivot != c)
            for (int j = 0; j < 8; ++j)
                std::swap(a[c][j], a[pivot][j]);
        const double inv = 1.0 / a[c][c];
        for (int j = 0; j < 8; ++j)
            a[c][j] *= inv;
        // Clears column c in every other row, so after all four columns the left half is the
        // identity and the right half holds the inverse.
        for (int r = 0; r < 4; ++r) {
            if (r == c || a[r][c] == 0.0)
                continue;
            const double f = a[r][c];
            for (int j = 0; j < 8; ++j)
                a[r][j] -= f * a[c][j];
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[i * 4 + j] = a[i][j + 4];
    return true;
}

bool gluProject(double objX, double objY, double objZ, const double modelView[16],
                const double projection[16], const int viewport[4], double* winX, double* winY,
                double* winZ) {
    const double in[4] = {objX, objY, objZ, 1.0};
    double eye[4], clip[4];
    transform(modelView, in, eye);
    transform(projection, eye, clip);
    if (clip[3] == 0.0)
        return false;
    // Perspective divide to normalized device coordinates in -1..1, then to the viewport: with
    // viewport {0, 0, 800, 600} and x 0, winX is 0 + 800 * 0.5 = 400.
    const double x = clip[0] / clip[3], y = clip[1] / clip[3], z = clip[2] / clip[3];
    *winX = viewport[0] + viewport[2] * (x * 0.5 + 0.5);
    *winY = viewport[1] + viewport[3] * (y * 0.5 + 0.5);
    *winZ = z * 0.5 + 0.5;
    return true;
}

bool gluUnProject(double winX, double winY, double winZ, const double modelView[16],
                  const double projection[16], const int viewport[4], double* objX, double* objY,
                  double* objZ) {
    double m[16], inverse[16];
    multiplyMatrices(modelView, projection, m);
    if (!invertMatrix(m, inverse))
        return false;
    if (viewport[2] == 0 || viewport[3] == 0)
        return false;
    // The viewport mapping inverted: winX 400 in viewport {0, 0, 800, 600} gives 400 / 800 * 2 - 1
    // = 0.
    const double in[4] = {(winX - viewport[0]) / viewport[2] * 2 - 1,
                          (winY - viewport[1]) / viewport[3] * 2 - 1, winZ * 2 - 1, 1.0};
    double out[4];
    transform(inverse, in, out);
    if (out[3] == 0.0)
        return false;
    *objX = out[0] / out[3];
    *objY = out[1] / out[3];
    *objZ = out[2] / out[3];
    return true;
}

}  // namespace korvala::platform::math
