#include "cli/pipeline/georeference.h"

#include <cmath>
#include <cstring>

#include "core/header.h"

bool GeoTransformOf(const PictureInfo& picture, GeoTransform* transform)
{
    if (!picture.hasMatrix || irast::ClassifyMatrix(picture.matrix) != irast::MatrixKind::Affine)
        return false;
    const double* m = picture.matrix;
    const double t[6] = {m[3], m[0], m[1], m[7], m[4], m[5]};
    std::memcpy(transform->t, t, sizeof t);
    return true;
}

void SetGeoTransform(const GeoTransform& transform, PictureInfo* picture)
{
    double* m = picture->matrix;
    for (int k = 0; k < 16; ++k)
        m[k] = 0.0;
    m[0] = transform.t[1];
    m[1] = transform.t[2];
    m[3] = transform.t[0];
    m[4] = transform.t[4];
    m[5] = transform.t[5];
    m[7] = transform.t[3];
    m[10] = 1.0;
    m[15] = 1.0;
    picture->hasMatrix = true;
}

void UprightMatrix(const Orientation& orientation, uint32_t storedWidth, uint32_t storedHeight, double matrix[16])
{
    // F maps the upright plane's (x, y, z, 1) to the stored one's (i, j, z, 1):
    // each stored coordinate is one upright coordinate, or the stored side
    // minus it (a pixel's far corner is its near one counted from the other end).
    const double w = storedWidth, h = storedHeight;
    double f[16] = {};
    f[10] = 1.0;
    f[15] = 1.0;
    // Rows 0 (i) and 1 (j): columns 0 (x), 1 (y) and 3 (the constant).
    const int iFrom = orientation.transposed ? 1 : 0;  // i runs with y when transposed
    const int jFrom = orientation.transposed ? 0 : 1;
    const bool iReversed = orientation.transposed ? orientation.bottomUp : orientation.mirrored;
    const bool jReversed = orientation.transposed ? orientation.mirrored : orientation.bottomUp;
    f[0 * 4 + iFrom] = iReversed ? -1.0 : 1.0;
    f[0 * 4 + 3] = iReversed ? w : 0.0;
    f[1 * 4 + jFrom] = jReversed ? -1.0 : 1.0;
    f[1 * 4 + 3] = jReversed ? h : 0.0;
    double product[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int s = 0; s < 4; ++s)
                sum += matrix[r * 4 + s] * f[s * 4 + c];
            product[r * 4 + c] = sum;
        }
    std::memcpy(matrix, product, sizeof product);
}

WorldPoint WorldPointOf(const double m[16], double i, double j)
{
    double x = m[0] * i + m[1] * j + m[3];
    double y = m[4] * i + m[5] * j + m[7];
    const double w = m[12] * i + m[13] * j + m[15];
    if (w != 1.0 && w != 0.0) {
        x /= w;
        y /= w;
    }
    return {x, y};
}

WorldCorners WorldCornersOf(const double matrix[16], uint32_t width, uint32_t height)
{
    WorldCorners corners;
    corners.corner[0] = WorldPointOf(matrix, 0, 0);
    corners.corner[1] = WorldPointOf(matrix, width, 0);
    corners.corner[2] = WorldPointOf(matrix, width, height);
    corners.corner[3] = WorldPointOf(matrix, 0, height);
    return corners;
}

void PixelSizeOf(const double m[16], double* across, double* down)
{
    *across = std::hypot(m[0], m[4]);
    *down = std::hypot(m[1], m[5]);
}
