#include "redaction_core/content/drawn_colour.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "redaction_core/content/pdf_function.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"

namespace redaction_core::content {

// Highest index of an Indexed space and most colourants of a DeviceN space.
inline constexpr std::size_t kMaxIndexedHigh = 255;
inline constexpr std::size_t kMaxColourants = 32;

struct DrawnColourSpace {
    enum class Kind : std::uint8_t {
        Device, // a device space, or an ICC-based, CalGray or CalRGB one drawn as the device space of as many
                // components
        Lab,    // L*a*b* over `white`, a* and b* within `lab_range`
        Indexed, // entries of `lookup` in `base`
        Tinted,  // a Separation or DeviceN space: `tint` into `base`
    };
    Kind kind = Kind::Device;
    ColourSpaceClass device = ColourSpaceClass::Gray; // Device only
    std::array<double, 3> white{};                    // Lab: the white point
    std::array<double, 4> lab_range{};                // Lab: /Range of a* and b*
    std::size_t components = 1;                       // components of a colour set in the space
    std::shared_ptr<const DrawnColourSpace> base;     // Indexed: the base; Tinted: the alternate (a Device)
    std::vector<std::uint8_t> lookup;                 // Indexed: as much of the table as is there
    std::size_t high = 0;                             // Indexed: the highest index
    std::shared_ptr<const PdfFunction> tint;          // Tinted
    bool all_colourants = false;                      // Tinted: a Separation of /All
};

std::size_t device_components(ColourSpaceClass cls) {
    return cls == ColourSpaceClass::Rgb ? 3 : cls == ColourSpaceClass::Cmyk ? 4 : 1;
}

namespace {

std::shared_ptr<const DrawnColourSpace> device_space(ColourSpaceClass cls) {
    auto s = std::make_shared<DrawnColourSpace>();
    s->device = cls;
    s->components = device_components(cls);
    return s;
}

std::optional<std::string_view> name_at(const saprel::PdfDocument& doc, const saprel::Array& arr,
                                        std::size_t i) {
    return i < arr.size() ? saprel::dict_get_name(doc, &arr[i]) : std::nullopt;
}

// [/Lab dict]: its white point (required, with a positive Y) and the range of a* and b*.
std::shared_ptr<const DrawnColourSpace> lab(const saprel::PdfDocument& doc, const saprel::Array& arr) {
    const saprel::Dictionary* dict = arr.size() == 2 ? saprel::dict_get_dictionary(doc, arr[1]) : nullptr;
    if (dict == nullptr) return nullptr;
    const std::optional<std::vector<double>> white =
        saprel::dict_get_finite_numbers(doc, *dict, "WhitePoint", 3);
    std::optional<std::vector<double>> range = saprel::dict_get_finite_numbers(doc, *dict, "Range", 4);
    if (!range && !dict->contains("Range")) range = std::vector<double>{-100.0, 100.0, -100.0, 100.0};
    if (!white || !range || (*white)[0] <= 0.0 || (*white)[1] <= 0.0 || (*white)[2] <= 0.0 ||
        (*range)[0] > (*range)[1] || (*range)[2] > (*range)[3])
        return nullptr;
    auto s = std::make_shared<DrawnColourSpace>();
    s->kind = DrawnColourSpace::Kind::Lab;
    s->components = 3;
    std::copy_n(white->begin(), 3, s->white.begin());
    std::copy_n(range->begin(), 4, s->lab_range.begin());
    return s;
}

// The inverse of the L*a*b* companding.
double lab_inverse(double t) {
    return t >= 6.0 / 29.0 ? t * t * t : 108.0 / 841.0 * (t - 4.0 / 29.0);
}

// The luminance of an L*a*b* colour as renderers draw it: to XYZ over the white point, to linear RGB with
// each channel scaled so the white point is white, clipped, then encoded by the lighter of the square root
// (poppler) and the sRGB curve (MuPDF).
double lab_luminance(const DrawnColourSpace& s, std::span<const double> v) {
    const double l = std::clamp(v[0], 0.0, 100.0);
    const double a = std::clamp(v[1], s.lab_range[0], s.lab_range[1]);
    const double b = std::clamp(v[2], s.lab_range[2], s.lab_range[3]);
    const double m = (l + 16.0) / 116.0;
    const std::array<double, 3> xyz = {s.white[0] * lab_inverse(m + a / 500.0), s.white[1] * lab_inverse(m),
                                       s.white[2] * lab_inverse(m - b / 200.0)};
    constexpr double kXyzToRgb[3][3] = {
        {3.240449, -1.537136, -0.498531}, {-0.969265, 1.876011, 0.041556}, {0.055643, -0.204026, 1.057229}};
    std::array<double, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
        double value = 0.0;
        double white = 0.0;
        for (std::size_t j = 0; j < 3; ++j) {
            value += kXyzToRgb[i][j] * xyz[j];
            white += kXyzToRgb[i][j] * s.white[j];
        }
        const double linear = white > 0.0 ? std::clamp(value / white, 0.0, 1.0) : 0.0;
        const double srgb =
            linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
        rgb[i] = std::max(std::sqrt(linear), srgb);
    }
    return *colour_luminance(ColourSpaceClass::Rgb, rgb);
}

// The range a component of the space takes (an Indexed entry's byte is scaled into it).
std::pair<double, double> component_range(const DrawnColourSpace& s, std::size_t j) {
    if (s.kind != DrawnColourSpace::Kind::Lab) return {0.0, 1.0};
    if (j == 0) return {0.0, 100.0};
    return {s.lab_range[2 * j - 2], s.lab_range[2 * j - 1]};
}

// A device space by name (DeviceGray, DeviceRGB, DeviceCMYK or their short names, alone or as the one
// element of an array), an ICC-based, CalGray or CalRGB space (drawn as the device space of as many
// components) or a Lab space.
std::shared_ptr<const DrawnColourSpace> device_or_profile(const saprel::PdfDocument& doc,
                                                          const saprel::PdfObject* space) {
    std::optional<std::string_view> name = saprel::dict_get_name(doc, space);
    if (const saprel::Array* arr = space != nullptr ? space->as_array() : nullptr;
        arr != nullptr && arr->size() == 1)
        name = name_at(doc, *arr, 0);
    if (name) {
        const std::optional<ColourSpaceClass> cls =
            *name == "Pattern" ? std::nullopt : colour_space_class(*name);
        return cls ? device_space(*cls) : nullptr;
    }
    const saprel::Array* arr = space != nullptr ? space->as_array() : nullptr;
    const std::optional<std::string_view> family = arr != nullptr ? name_at(doc, *arr, 0) : std::nullopt;
    if (family == "Lab") return lab(doc, *arr);
    if (arr != nullptr && arr->size() == 2 && (family == "CalGray" || family == "CalRGB") &&
        saprel::dict_get_dictionary(doc, (*arr)[1]) != nullptr)
        return device_space(family == "CalGray" ? ColourSpaceClass::Gray : ColourSpaceClass::Rgb);
    const std::optional<ColourSpaceClass> profile = icc_profile_class(doc, space);
    return profile ? device_space(*profile) : nullptr;
}

// [/Separation name alternate tint] or [/DeviceN names alternate tint attributes?].
std::shared_ptr<const DrawnColourSpace> tinted(const saprel::PdfDocument& doc, const saprel::Array& arr) {
    const std::optional<std::string_view> family = name_at(doc, arr, 0);
    if (arr.size() < 4 || arr.size() > 5 || (family == "Separation" && arr.size() != 4)) return nullptr;
    auto s = std::make_shared<DrawnColourSpace>();
    s->kind = DrawnColourSpace::Kind::Tinted;
    if (family == "Separation") {
        const std::optional<std::string_view> colourant = name_at(doc, arr, 1);
        if (!colourant) return nullptr;
        s->all_colourants = *colourant == "All";
    } else {
        const saprel::Array* names = saprel::dict_get_array(doc, &arr[1]);
        if (names == nullptr || names->empty() || names->size() > kMaxColourants) return nullptr;
        for (std::size_t i = 0; i < names->size(); ++i)
            if (!name_at(doc, *names, i)) return nullptr;
        s->components = names->size();
    }
    s->base = device_or_profile(doc, saprel::resolve_reference(doc, arr[2]));
    s->tint = parse_pdf_function(doc, arr[3]);
    if (!s->base || !s->tint || function_inputs(*s->tint) != s->components ||
        function_outputs(*s->tint) < s->base->components)
        return nullptr;
    return s;
}

// [/Indexed base high lookup], the base a device, ICC-based, Separation or DeviceN space.
std::shared_ptr<const DrawnColourSpace> indexed(const saprel::PdfDocument& doc, const saprel::Array& arr) {
    if (arr.size() != 4) return nullptr;
    auto s = std::make_shared<DrawnColourSpace>();
    s->kind = DrawnColourSpace::Kind::Indexed;
    const saprel::PdfObject* base = saprel::resolve_reference(doc, arr[1]);
    const saprel::Array* base_arr = base != nullptr ? base->as_array() : nullptr;
    const std::optional<std::string_view> base_family =
        base_arr != nullptr ? name_at(doc, *base_arr, 0) : std::nullopt;
    s->base = base_family == "Separation" || base_family == "DeviceN" ? tinted(doc, *base_arr)
                                                                      : device_or_profile(doc, base);
    const std::optional<std::int64_t> high = saprel::dict_get_integer(doc, &arr[2]);
    if (!s->base || !high || *high < 0 || static_cast<std::uint64_t>(*high) > kMaxIndexedHigh) return nullptr;
    s->high = static_cast<std::size_t>(*high);
    const std::size_t size = (s->high + 1) * s->base->components;
    const saprel::PdfObject* lookup = saprel::resolve_reference(doc, arr[3]);
    if (lookup == nullptr) return nullptr;
    if (const saprel::PdfString* str = lookup->as_string()) {
        s->lookup.assign(str->bytes.begin(),
                         str->bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, str->bytes.size())));
    } else if (const saprel::Stream* stream = lookup->as_stream()) {
        const saprel::DecodedStream data = saprel::decode_stream_bounded(doc, *stream, size);
        if (data.status != saprel::DecodeStatus::Complete && data.status != saprel::DecodeStatus::Truncated)
            return nullptr;
        s->lookup.assign(data.bytes.begin(),
                         data.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, data.bytes.size())));
    } else {
        return nullptr;
    }
    return s;
}

// The luminance of index `i`'s entry, none when the table does not hold it.
std::optional<double> entry_luminance(const DrawnColourSpace& s, std::size_t i) {
    const std::size_t n = s.base->components;
    if ((i + 1) * n > s.lookup.size()) return std::nullopt;
    std::vector<double> values;
    for (std::size_t j = 0; j < n; ++j) {
        const auto [low, high] = component_range(*s.base, j);
        values.push_back(low + s.lookup[i * n + j] / 255.0 * (high - low));
    }
    return drawn_luminance(*s.base, values);
}

} // namespace

std::shared_ptr<const DrawnColourSpace> drawn_colour_space(const saprel::PdfDocument& doc,
                                                           const saprel::PdfObject* space) {
    const saprel::Array* arr = space != nullptr ? space->as_array() : nullptr;
    const std::optional<std::string_view> family = arr != nullptr ? name_at(doc, *arr, 0) : std::nullopt;
    if (family == "Indexed" || family == "I") return indexed(doc, *arr);
    if (family == "Separation" || family == "DeviceN") return tinted(doc, *arr);
    return device_or_profile(doc, space);
}

std::size_t drawn_components(const DrawnColourSpace& space) {
    return space.components;
}

bool indexed_base_disputed(const saprel::PdfDocument& doc, const saprel::PdfObject* space) {
    const saprel::Array* arr = space != nullptr ? space->as_array() : nullptr;
    const std::optional<std::string_view> family = arr != nullptr ? name_at(doc, *arr, 0) : std::nullopt;
    if ((family != "Indexed" && family != "I") || arr->size() < 2) return false;
    const saprel::PdfObject* base = saprel::resolve_reference(doc, (*arr)[1]);
    const std::optional<std::string_view> name = base != nullptr ? base->as_name() : std::nullopt;
    if (!name) return false;
    const std::optional<ColourSpaceClass> cls = colour_space_class(*name);
    return !cls || *cls == ColourSpaceClass::Other;
}

std::optional<double> drawn_luminance(const DrawnColourSpace& space, std::span<const double> values) {
    if (values.size() != space.components ||
        !std::ranges::all_of(values, [](double v) { return std::isfinite(v); }))
        return std::nullopt;
    switch (space.kind) {
    case DrawnColourSpace::Kind::Device: {
        // Renderers clamp device components to [0, 1].
        std::vector<double> clamped;
        for (double v : values)
            clamped.push_back(std::clamp(v, 0.0, 1.0));
        return colour_luminance(space.device, clamped);
    }
    case DrawnColourSpace::Kind::Lab:
        return lab_luminance(space, values);
    case DrawnColourSpace::Kind::Indexed: {
        // Readers round or truncate an index between two entries: take the lighter of the two.
        const auto at = [&](double v) {
            return entry_luminance(
                space, static_cast<std::size_t>(std::clamp(v, 0.0, static_cast<double>(space.high))));
        };
        const std::optional<double> truncated = at(std::floor(values[0]));
        const std::optional<double> rounded = at(std::floor(values[0] + 0.5));
        if (truncated && rounded) return std::max(*truncated, *rounded);
        return truncated ? truncated : rounded;
    }
    case DrawnColourSpace::Kind::Tinted: {
        const std::optional<std::vector<double>> out = evaluate_pdf_function(*space.tint, values);
        if (!out) return std::nullopt;
        std::optional<double> lum =
            drawn_luminance(*space.base, std::span<const double>(*out).first(space.base->components));
        // /All puts the tint on every colourant: no ink at all at tint 0, whatever the alternate shows.
        if (lum && space.all_colourants) lum = std::max(*lum, 1.0 - std::clamp(values[0], 0.0, 1.0));
        return lum;
    }
    }
    return std::nullopt;
}

std::uint64_t drawn_cost(const DrawnColourSpace& space) {
    switch (space.kind) {
    case DrawnColourSpace::Kind::Device:
    case DrawnColourSpace::Kind::Lab:
        return 1;
    case DrawnColourSpace::Kind::Indexed:
        return 2 * drawn_cost(*space.base); // two entries, each in a base that is no Indexed space
    case DrawnColourSpace::Kind::Tinted:
        return function_cost(*space.tint) + 1;
    }
    return 1;
}

std::optional<double> drawn_initial_luminance(const DrawnColourSpace& space) {
    const std::vector<double> initial(space.components,
                                      space.kind == DrawnColourSpace::Kind::Tinted ? 1.0 : 0.0);
    return drawn_luminance(space, initial);
}

} // namespace redaction_core::content
