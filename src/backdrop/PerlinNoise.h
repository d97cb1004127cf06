#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace glimra {

// Gradient noise of several octaves, the same for the same seed on every machine (the
// permutation is shuffled by our own Fisher-Yates over mt19937, not by the standard library).
class PerlinNoise {
public:
    struct Params {
        double frequency = 1;
        int octaves = 1;
        double persistence = 0.5;
        double lacunarity = 2;
        std::int32_t seed = 0;
    };

    explicit PerlinNoise(const Params& params);

    // The sum of the octaves at (x, y); roughly -1 ... 1.
    double value(double x, double y) const;
    // One sample per unit over width x height, row by row from y = 0. Opposite edges blend into
    // each other, so the map tiles without a seam.
    std::vector<float> seamlessMap(int width, int height) const;

private:
    double octave(double x, double y) const;
    Params p;
    std::array<std::uint8_t, 512> perm{};
};

} // namespace glimra
