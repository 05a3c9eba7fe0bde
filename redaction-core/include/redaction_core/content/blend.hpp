#pragma once
// The blend modes of transparent compositing: the mode a /BM entry selects, and the colour paint of one
// colour shows over a backdrop of another under it (RGB components in [0, 1]).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace redaction_core::content {

enum class BlendMode : std::uint8_t {
    Normal, // also Compatible
    Multiply,
    Screen,
    Overlay,
    Darken,
    Lighten,
    ColorDodge,
    ColorBurn,
    HardLight,
    SoftLight,
    Difference,
    Exclusion,
    Hue,
    Saturation,
    Color,
    Luminosity,
};

// The mode a blend mode name selects; none for a name no reader knows.
std::optional<BlendMode> blend_mode_named(std::string_view name);

// The mode computes each component from the same component of both colours alone.
bool blend_separable(BlendMode mode);

// The blended colour of `source` over `backdrop` under the mode (before alpha is applied).
std::array<double, 3> blend_colour(BlendMode mode, const std::array<double, 3>& backdrop,
                                   const std::array<double, 3>& source);

// What an opaque backdrop shows once paint of colour `source` and alpha `alpha` is composited onto it.
std::array<double, 3> composite_over(BlendMode mode, const std::array<double, 3>& backdrop,
                                     const std::array<double, 3>& source, double alpha);

} // namespace redaction_core::content
