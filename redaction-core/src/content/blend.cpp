/*
 * Computes the RGB colour of a source painted over a backdrop under a PDF blend mode.
 * composite_over gets the blended colour from blend_colour and mixes it in by alpha; blend_colour
 * handles the four whole-colour modes through set_sat and set_lum and the rest one channel at a
 * time through separable. In the channel helpers b is the backdrop and s the source, both expected
 * within 0 to 1 and not clamped here.
 */
#include "redaction_core/content/blend.hpp"

#include <algorithm>
#include <cmath>

namespace redaction_core::content {

namespace {

double multiply(double b, double s) {
    return b * s;
}

double screen(double b, double s) {
    return b + s - b * s;
}

double hard_light(double b, double s) {
    // The branches meet at s = 0.5, where both give b. For b = 0.4 and s = 0.75 the result is
    // screen(0.4, 0.5) = 0.7.
    return s <= 0.5 ? multiply(b, 2.0 * s) : screen(b, 2.0 * s - 1.0);
}

double soft_light(double b, double s) {
    if (s <= 0.5) return b - (1.0 - 2.0 * s) * b * (1.0 - b);
    // Both forms give 0.5 at b = 0.25, so the curve has no jump there.
    const double d = b <= 0.25 ? ((16.0 * b - 12.0) * b + 4.0) * b : std::sqrt(b);
    return b + (2.0 * s - 1.0) * (d - b);
}

double separable(BlendMode mode, double b, double s) {
    switch (mode) {
    case BlendMode::Multiply:
        return multiply(b, s);
    case BlendMode::Screen:
        return screen(b, s);
    case BlendMode::Overlay:
        // Overlay is hard light with the arguments swapped: the backdrop picks the branch.
        return hard_light(s, b);
    case BlendMode::Darken:
        return std::min(b, s);
    case BlendMode::Lighten:
        return std::max(b, s);
    case BlendMode::ColorDodge:
        // Tested first so that a black backdrop stays black even at s = 1. The next line then
        // catches s = 1 before the division.
        if (b <= 0.0) return 0.0;
        return b >= 1.0 - s ? 1.0 : b / (1.0 - s);
    case BlendMode::ColorBurn:
        // A white backdrop stays white even at s = 0; for any other, the next test catches s = 0
        // before dividing.
        if (b >= 1.0) return 1.0;
        return 1.0 - b >= s ? 0.0 : 1.0 - (1.0 - b) / s;
    case BlendMode::HardLight:
        return hard_light(b, s);
    case BlendMode::SoftLight:
        return soft_light(b, s);
    case BlendMode::Difference:
        return std::abs(b - s);
    case BlendMode::Exclusion:
        return b + s - 2.0 * b * s;
    default:
        // Normal ends here and gives the source unchanged; blend_colour takes the four
        // whole-colour modes before calling this.
        return s;
    }
}

using Rgb = std::array<double, 3>;

double lum(const Rgb& c) {
    return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2];
}

Rgb clip_colour(Rgb c) {
    // Taken once before the loop so all channels shrink towards l by the same factor. {1.2, 0.5,
    // 0.5} has l = 0.71, and its first channel becomes 1.0.
    const double l = lum(c);
    const double n = std::min({c[0], c[1], c[2]});
    const double x = std::max({c[0], c[1], c[2]});
    for (double& v : c) {
        if (n < 0.0 && l - n > 0.0) v = l + (v - l) * l / (l - n);
        if (x > 1.0 && x - l > 0.0) v = l + (v - l) * (1.0 - l) / (x - l);
    }
    return c;
}

Rgb set_lum(Rgb c, double l) {
    const double d = l - lum(c);
    for (double& v : c)
        v += d;
    return clip_colour(c);
}

double sat(const Rgb& c) {
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

Rgb set_sat(const Rgb& c, double s) {
    // The largest component becomes s, the smallest 0, the middle one keeps its place between them.
    std::array<int, 3> order{0, 1, 2};
    std::sort(order.begin(), order.end(), [&](int a, int b) { return c[a] < c[b]; });
    const double lo = c[order[0]];
    const double mid = c[order[1]];
    const double hi = c[order[2]];
    Rgb out{0.0, 0.0, 0.0};
    // A grey input has no spread to scale and gives all zeros, which avoids dividing by zero.
    // {0.2, 0.6, 0.4} with s = 0.5 gives {0, 0.5, 0.25}.
    if (hi > lo) {
        out[order[1]] = (mid - lo) * s / (hi - lo);
        out[order[2]] = s;
    }
    return out;
}

} // namespace

std::optional<BlendMode> blend_mode_named(std::string_view name) {
    static constexpr std::pair<std::string_view, BlendMode> kNames[] = {
        {"Normal", BlendMode::Normal},         {"Compatible", BlendMode::Normal},
        {"Multiply", BlendMode::Multiply},     {"Screen", BlendMode::Screen},
        {"Overlay", BlendMode::Overlay},       {"Darken", BlendMode::Darken},
        {"Lighten", BlendMode::Lighten},       {"ColorDodge", BlendMode::ColorDodge},
        {"ColorBurn", BlendMode::ColorBurn},   {"HardLight", BlendMode::HardLight},
        {"SoftLight", BlendMode::SoftLight},   {"Difference", BlendMode::Difference},
        {"Exclusion", BlendMode::Exclusion},   {"Hue", BlendMode::Hue},
        {"Saturation", BlendMode::Saturation}, {"Color", BlendMode::Color},
        {"Luminosity", BlendMode::Luminosity}};
    for (const auto& [spelling, mode] : kNames) {
        // The match is exact and case-sensitive; an unknown name gives no value rather than
        // Normal.
        if (spelling == name) return mode;
    }
    return std::nullopt;
}

bool blend_separable(BlendMode mode) {
    return mode != BlendMode::Hue && mode != BlendMode::Saturation && mode != BlendMode::Color &&
           mode != BlendMode::Luminosity;
}

std::array<double, 3> blend_colour(BlendMode mode, const std::array<double, 3>& backdrop,
                                   const std::array<double, 3>& source) {
    switch (mode) {
    case BlendMode::Hue:
        // Saturation is set before luminance, because set_sat shifts the luminance that set_lum
        // then restores.
        return set_lum(set_sat(source, sat(backdrop)), lum(backdrop));
    case BlendMode::Saturation:
        return set_lum(set_sat(backdrop, sat(source)), lum(backdrop));
    case BlendMode::Color:
        return set_lum(source, lum(backdrop));
    case BlendMode::Luminosity:
        return set_lum(backdrop, lum(source));
    default:
        break;
    }
    Rgb out{};
    for (std::size_t i = 0; i < 3; ++i)
        out[i] = separable(mode, backdrop[i], source[i]);
    return out;
}

std::array<double, 3> composite_over(BlendMode mode, const std::array<double, 3>& backdrop,
                                     const std::array<double, 3>& source, double alpha) {
    const Rgb blended = blend_colour(mode, backdrop, source);
    Rgb out{};
    for (std::size_t i = 0; i < 3; ++i)
        out[i] = backdrop[i] + alpha * (blended[i] - backdrop[i]);
    return out;
}

} // namespace redaction_core::content
