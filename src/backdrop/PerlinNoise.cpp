/*
 * Produces repeatable two-dimensional gradient noise and a tileable map of it. The constructor
 * shuffles a table from the seed; octave hashes the four corners of a lattice cell through that
 * table and blends their gradients, value adds up the octaves, and seamlessMap samples value over
 * a grid. The table and parameters are not written after construction, so the results depend on
 * nothing but the parameters and the coordinates.
 */
#include "backdrop/PerlinNoise.h"

#include <cmath>
#include <random>

namespace glimra {

namespace {

double fade(double t) {
    // Rises from 0 to 1 with zero slope and curvature at both ends, so neighbouring cells join
    // without visible creases; fade(0.5) is 0.5.
    return t * t * t * (t * (t * 6 - 15) + 10);
}

double lerp(double a, double b, double t) {
    return a + t * (b - a);
}

// Eight gradient directions on the unit circle's axes and diagonals.
double grad(std::uint8_t hash, double x, double y) {
    switch (hash & 7) {
    case 0:
        return x + y;
    case 1:
        return -x + y;
    case 2:
        return x - y;
    case 3:
        return -x - y;
    case 4:
        return x;
    case 5:
        return -x;
    case 6:
        return y;
    default:
        return -y;
    }
}

} // namespace

PerlinNoise::PerlinNoise(const Params& params) : p(params) {
    if (p.octaves < 1) p.octaves = 1;
    std::array<std::uint8_t, 256> base{};
    for (int i = 0; i < 256; ++i)
        base[std::size_t(i)] = std::uint8_t(i);
    std::mt19937 gen(std::uint32_t(p.seed));
    for (int i = 255; i > 0; --i) {
        const int j = int(gen() % std::uint32_t(i + 1));
        std::swap(base[std::size_t(i)], base[std::size_t(j)]);
    }
    // The table is stored twice so that a hash of up to 255 plus yi + 1, at most 511, needs no
    // wrapping.
    for (std::size_t i = 0; i < 512; ++i)
        perm[i] = base[i & 255];
}

double PerlinNoise::octave(double x, double y) const {
    const double fx = std::floor(x), fy = std::floor(y);
    // Masking repeats the lattice every 256 cells and also handles negatives: a floor of -1
    // becomes cell 255.
    const int xi = int(std::int64_t(fx) & 255), yi = int(std::int64_t(fy) & 255);
    const double dx = x - fx, dy = y - fy;
    const double u = fade(dx), v = fade(dy);
    const std::uint8_t aa = perm[std::size_t(perm[std::size_t(xi)] + yi)];
    const std::uint8_t ab = perm[std::size_t(perm[std::size_t(xi)] + yi + 1)];
    const std::uint8_t ba = perm[std::size_t(perm[std::size_t(xi + 1)] + yi)];
    const std::uint8_t bb = perm[std::size_t(perm[std::size_t(xi + 1)] + yi + 1)];
    const double x1 = lerp(grad(aa, dx, dy), grad(ba, dx - 1, dy), u);
    const double x2 = lerp(grad(ab, dx, dy - 1), grad(bb, dx - 1, dy - 1), u);
    return lerp(x1, x2, v);
}

double PerlinNoise::value(double x, double y) const {
    double sum = 0, amplitude = 1, frequency = p.frequency;
    for (int i = 0; i < p.octaves; ++i) {
        // Each octave is read at its own offset, so octaves of one seed do not line up.
        sum += amplitude * octave(x * frequency + 31.7 * i, y * frequency + 17.3 * i);
        frequency *= p.lacunarity;
        amplitude *= p.persistence;
    }
    return sum;
}

std::vector<float> PerlinNoise::seamlessMap(int width, int height) const {
    if (width <= 0 || height <= 0) return {};
    std::vector<float> out(std::size_t(width) * std::size_t(height));
    const double w = width, h = height;
    for (int y = 0; y < height; ++y) {
        const double fy = y / h;
        for (int x = 0; x < width; ++x) {
            // At width 4, column 3 has fx 0.75, so in row 0 three quarters of it is value(-1, 0),
            // the sample just left of column 0.
            const double fx = x / w;
            // Each sample mixes the field with its copies one map-width and one map-height
            // away, weighted by closeness to the far edge: the right edge continues the left.
            const double v = value(x, y) * (1 - fx) * (1 - fy) + value(x - w, y) * fx * (1 - fy) +
                             value(x, y - h) * (1 - fx) * fy + value(x - w, y - h) * fx * fy;
            out[std::size_t(y) * std::size_t(width) + std::size_t(x)] = float(v);
        }
    }
    return out;
}

} // namespace glimra
