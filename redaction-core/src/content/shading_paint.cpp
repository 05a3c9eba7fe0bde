#include "redaction_core/content/shading_paint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "redaction_core/content/paint_resources.hpp"
#include "redaction_core/content/pdf_function.hpp"
#include "redaction_core/content/tiling.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"

namespace redaction_core::content {

std::size_t ShadingSpace::components() const {
    return device != 0 ? device : drawn ? drawn_components(*drawn) : 0;
}

ShadingSpace shading_space(const saprel::PdfDocument& doc, const saprel::PdfObject* space) {
    constexpr std::uint64_t kMostColourCost = 4096;
    ShadingSpace out;
    const std::optional<std::string_view> name = space != nullptr ? space->as_name() : std::nullopt;
    out.device = name == "DeviceGray" ? 1 : name == "DeviceRGB" ? 3 : name == "DeviceCMYK" ? 4 : 0;
    if (out.device == 0 && space != nullptr && space->as_array() != nullptr) {
        out.drawn = drawn_colour_space(doc, space);
        if (out.drawn && drawn_cost(*out.drawn) > kMostColourCost) out.drawn.reset();
    }
    return out;
}

bool ShadingColourGather::add(std::span<const double> colour) {
    if (colour.size() != space_.components()) return false;
    if (space_.device != 0) {
        DeviceColour c;
        c.count = static_cast<std::uint8_t>(space_.device);
        for (std::size_t i = 0; i < space_.device; ++i) {
            if (!std::isfinite(colour[i])) return false;
            c.values[i] = std::clamp(colour[i], 0.0, 1.0);
        }
        const std::array<double, 3> rgb = device_rgb(c);
        add(ColourRange{rgb, rgb});
        return true;
    }
    const std::optional<double> luminance = drawn_luminance(*space_.drawn, colour);
    if (!luminance || !std::isfinite(*luminance)) return false;
    range_.lo[0] = std::min(range_.lo[0], *luminance);
    range_.hi[0] = std::max(range_.hi[0], *luminance);
    return true;
}

void ShadingColourGather::add(const ColourRange& rgb) {
    for (std::size_t i = 0; i < 3; ++i) {
        range_.lo[i] = std::min(range_.lo[i], rgb.lo[i]);
        range_.hi[i] = std::max(range_.hi[i], rgb.hi[i]);
    }
}

std::optional<ColourRange> ShadingColourGather::range() const {
    if (range_.lo[0] > range_.hi[0]) return std::nullopt; // nothing gathered
    if (space_.device != 0) return range_;
    // Known by lightness only: all black or all white.
    if (range_.hi[0] <= kShadingGreyTolerance) return ColourRange{{0, 0, 0}, {0, 0, 0}};
    if (range_.lo[0] >= 1.0 - kShadingGreyTolerance) return ColourRange{{1, 1, 1}, {1, 1, 1}};
    return std::nullopt;
}

// One triangle or patch of a mesh: its corners in order around it, how far the curve of each edge (from
// corner k to corner k + 1) may stray from its chord, the box of all its control points, and the colours it
// paints (none when not known). Outside the unnamed namespace, as ShadingModel, which holds them, is.
struct MeshCell {
    std::array<Point, 4> corners{};
    std::size_t count = 3;
    std::array<double, 4> slack{};
    Rect outer = Rect::empty();
    std::optional<ColourRange> colours;
};

namespace {

double distance_to_segment(Point p, Point a, Point b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length = dx * dx + dy * dy;
    double t = length > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The cell surely paints the point: it lies on a straight edge, or inside the polygon of the corners
// farther from every curved edge's chord than that curve strays (the patch's boundary, moved onto the
// chords without crossing the point, winds around it as the polygon does, so the patch covers it).
bool cell_covers(const MeshCell& cell, Point p) {
    constexpr double kOnEdge = 1e-9;
    bool on_straight_edge = false;
    for (std::size_t k = 0; k < cell.count; ++k) {
        const double d = distance_to_segment(p, cell.corners[k], cell.corners[(k + 1) % cell.count]);
        if (cell.slack[k] > 0.0 && !(d > cell.slack[k] + kOnEdge)) return false;
        if (cell.slack[k] == 0.0 && d <= kOnEdge) on_straight_edge = true;
    }
    if (on_straight_edge) return true;
    int winding = 0;
    for (std::size_t k = 0; k < cell.count; ++k) {
        const Point a = cell.corners[k];
        const Point b = cell.corners[(k + 1) % cell.count];
        const double cross = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
        if (a.y <= p.y) {
            if (b.y > p.y && cross > 0.0) ++winding;
        } else if (b.y <= p.y && cross < 0.0) {
            --winding;
        }
    }
    return winding != 0;
}

} // namespace

struct ShadingModel {
    int type = 0;
    ShadingSpace space;
    std::vector<std::shared_ptr<const PdfFunction>> functions; // none for a mesh of plain colours
    std::uint64_t cost = 1;                                    // steps of one colour's evaluation
    std::optional<std::vector<double>> background;
    std::optional<Rect> bbox;
    std::array<double, 6> coords{};           // axial (4) and radial (6)
    std::array<double, 4> domain{0, 1, 0, 1}; // t0 t1 for axial and radial; x0 x1 y0 y1 for type 1
    std::array<bool, 2> extend{false, false}; // axial and radial
    Matrix to_domain = Matrix::identity();    // type 1: the shading's space to its domain
    std::vector<MeshCell> cells;              // types 4 to 7, in painting order
    Rect cells_box = Rect::empty();

    // The colour components at the function's inputs; none when they cannot be evaluated.
    std::optional<std::vector<double>> colour(std::span<const double> inputs) const {
        std::vector<double> out;
        for (const std::shared_ptr<const PdfFunction>& f : functions) {
            const auto values = evaluate_pdf_function(*f, inputs);
            if (!values) return std::nullopt;
            out.insert(out.end(), values->begin(), values->end());
        }
        return out;
    }
};

namespace {

// The shading's functions, taking `inputs` inputs and giving one colour of `space` between them; none
// when they do not.
std::optional<std::vector<std::shared_ptr<const PdfFunction>>> read_functions(const saprel::PdfDocument& doc,
                                                                              const saprel::Dictionary& dict,
                                                                              std::size_t inputs,
                                                                              std::size_t components) {
    std::vector<std::shared_ptr<const PdfFunction>> functions;
    const saprel::PdfObject* function = saprel::dict_get_resolved(doc, dict, "Function");
    if (function == nullptr) return functions;
    if (const saprel::Array* each = function->as_array()) {
        if (each->size() != components) return std::nullopt;
        for (const saprel::PdfObject& f : *each)
            functions.push_back(parse_pdf_function(doc, f));
    } else {
        functions.push_back(parse_pdf_function(doc, *function));
    }
    std::size_t outputs = 0;
    for (const std::shared_ptr<const PdfFunction>& f : functions) {
        if (!f || function_inputs(*f) != inputs || function_cost(*f) > 4096) return std::nullopt;
        outputs += function_outputs(*f);
    }
    if (outputs != components) return std::nullopt;
    return functions;
}

std::optional<std::array<double, 4>> finite_numbers(const saprel::PdfDocument& doc,
                                                    const saprel::Dictionary& dict, std::string_view key,
                                                    std::size_t count, std::array<double, 4> fallback) {
    if (!dict.contains(key)) return fallback;
    const auto given = saprel::dict_get_finite_numbers(doc, dict, key, count);
    if (!given) return std::nullopt;
    std::copy(given->begin(), given->end(), fallback.begin());
    return fallback;
}

// Reads the bits of a mesh's data, most significant first.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool has(std::uint64_t bits) const { return at_ + bits <= bytes_.size() * 8; }
    // `bits` bits (at most 32) as a number; the caller checks has() first.
    std::uint64_t read(unsigned bits) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < bits; ++i, ++at_)
            v = (v << 1) | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u);
        return v;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t at_ = 0;
};

// One vertex of a mesh: where it lies and its colour components (or its parameter when a function gives
// the colour).
struct MeshVertex {
    Point at;
    std::vector<double> colour;
};

// Reads the triangles and patches of a mesh shading (types 4 to 7) into model.cells. False when the data
// is malformed or over a limit, or not laid out in whole bytes per value (where renderers could differ on
// the padding).
bool read_mesh(const saprel::PdfDocument& doc, const saprel::Stream& stream, ShadingModel& model) {
    const saprel::Dictionary& dict = stream.dict;
    const std::size_t n = model.functions.empty() ? model.space.components() : 1;
    const auto number = [&](std::string_view key) {
        const auto v = saprel::dict_get_number(doc, dict, key);
        return v && *v == std::floor(*v) ? static_cast<int>(std::clamp(*v, -1.0, 64.0)) : -1;
    };
    const int coordinate_bits = number("BitsPerCoordinate");
    const int component_bits = number("BitsPerComponent");
    const int flag_bits = model.type == 5 ? 0 : number("BitsPerFlag");
    const std::optional<double> row_entry = saprel::dict_get_number(doc, dict, "VerticesPerRow");
    const int per_row = model.type == 5 && row_entry && *row_entry == std::floor(*row_entry) &&
                                *row_entry >= 2.0 && *row_entry <= static_cast<double>(kMaxShadingCells)
                            ? static_cast<int>(*row_entry)
                            : 0;
    if (!(coordinate_bits == 8 || coordinate_bits == 16 || coordinate_bits == 24 || coordinate_bits == 32) ||
        !(component_bits == 8 || component_bits == 16) || !(flag_bits == 0 || flag_bits == 8) ||
        (model.type == 5 ? per_row < 2 : flag_bits != 8))
        return false;
    const auto decode = saprel::dict_get_finite_numbers(doc, dict, "Decode", 4 + 2 * n);
    if (!decode) return false;
    const saprel::DecodedStream data = saprel::decode_stream_bounded(doc, stream, kMaxShadingStreamBytes);
    if (data.status != saprel::DecodeStatus::Complete) return false;
    BitReader bits(data.bytes);
    const auto scaled = [](std::uint64_t raw, unsigned width, double lo, double hi) {
        const double most = std::ldexp(1.0, static_cast<int>(width)) - 1.0;
        return lo + static_cast<double>(raw) * (hi - lo) / most;
    };
    const auto point = [&]() {
        const double x = scaled(bits.read(coordinate_bits), coordinate_bits, (*decode)[0], (*decode)[1]);
        const double y = scaled(bits.read(coordinate_bits), coordinate_bits, (*decode)[2], (*decode)[3]);
        return Point{x, y};
    };
    const auto colour = [&]() {
        std::vector<double> c(n);
        for (std::size_t i = 0; i < n; ++i)
            c[i] =
                scaled(bits.read(component_bits), component_bits, (*decode)[4 + 2 * i], (*decode)[5 + 2 * i]);
        return c;
    };
    const std::uint64_t vertex_bits = 2u * coordinate_bits + n * component_bits;

    // The colours a cell with these corner colours paints: between them channel by channel for a device
    // space (what it paints mixes them), the function over their span of parameters, or a space known by
    // lightness alone only when all corners agree.
    const auto cell_colours =
        [&](std::span<const std::vector<double>* const> corners) -> std::optional<ColourRange> {
        ShadingColourGather gather(model.space);
        if (!model.functions.empty()) {
            double lo = std::numeric_limits<double>::infinity();
            double hi = -lo;
            for (const std::vector<double>* c : corners)
                lo = std::min(lo, (*c)[0]), hi = std::max(hi, (*c)[0]);
            for (int k = 0; k <= kShadingAxisSteps; ++k) {
                const double t = lo + (hi - lo) * k / kShadingAxisSteps;
                const auto c = model.colour(std::span<const double>(&t, 1));
                if (!c || !gather.add(*c)) return std::nullopt;
            }
            return gather.range();
        }
        for (const std::vector<double>* c : corners) {
            if (model.space.device == 0 && *c != *corners.front()) return std::nullopt;
            if (!gather.add(*c)) return std::nullopt;
        }
        return gather.range();
    };
    const std::uint64_t cell_cost =
        model.functions.empty() ? 4 : model.cost * static_cast<std::uint64_t>(kShadingAxisSteps + 1);
    std::uint64_t work = 0;
    const auto add_cell = [&](std::span<const Point> corners,
                              std::span<const std::vector<double>* const> colours,
                              std::span<const Point> controls, std::span<const double> slack) {
        if (model.cells.size() >= kMaxShadingCells) return false;
        work += cell_cost;
        if (work > kMaxShadingWork) return false;
        MeshCell cell;
        cell.count = corners.size();
        std::copy(corners.begin(), corners.end(), cell.corners.begin());
        std::copy(slack.begin(), slack.end(), cell.slack.begin());
        cell.outer = hull_of_points(controls);
        if (rect_has_non_finite(cell.outer)) return false;
        cell.colours = cell_colours(colours);
        model.cells_box = rect_hull(model.cells_box, cell.outer);
        model.cells.push_back(std::move(cell));
        return true;
    };
    const auto triangle = [&](const MeshVertex& a, const MeshVertex& b, const MeshVertex& c) {
        const std::array<Point, 3> corners{a.at, b.at, c.at};
        const std::array<const std::vector<double>*, 3> colours{&a.colour, &b.colour, &c.colour};
        const std::array<double, 3> slack{};
        return add_cell(corners, colours, corners, slack);
    };

    if (model.type == 4) {
        std::vector<MeshVertex> last; // the previous triangle's vertices a, b, c
        while (bits.has(8 + vertex_bits)) {
            const std::uint64_t flag = bits.read(8);
            MeshVertex v{point(), colour()};
            if (flag == 0 || last.size() < 3) {
                if (flag != 0 && last.empty()) return false;
                std::vector<MeshVertex> fresh{std::move(v)};
                for (int k = 0; k < 2; ++k) {
                    if (!bits.has(8 + vertex_bits)) return true; // an unfinished triangle paints nothing
                    bits.read(8);
                    fresh.push_back(MeshVertex{point(), colour()});
                }
                last = std::move(fresh);
            } else if (flag == 1 || flag == 2) {
                last = flag == 1 ? std::vector<MeshVertex>{last[1], last[2], std::move(v)}
                                 : std::vector<MeshVertex>{last[0], last[2], std::move(v)};
            } else {
                return false;
            }
            if (!triangle(last[0], last[1], last[2])) return false;
        }
        return true;
    }
    if (model.type == 5) {
        std::vector<MeshVertex> above;
        while (bits.has(vertex_bits * static_cast<std::uint64_t>(per_row))) {
            std::vector<MeshVertex> row;
            for (int k = 0; k < per_row; ++k)
                row.push_back(MeshVertex{point(), colour()});
            for (std::size_t k = 0; k + 1 < row.size() && !above.empty(); ++k) {
                if (!triangle(above[k], above[k + 1], row[k]) || !triangle(above[k + 1], row[k + 1], row[k]))
                    return false;
            }
            above = std::move(row);
        }
        return true;
    }
    // Coons (6) and tensor-product (7) patches: twelve boundary points around the patch (corners at 0, 3, 6
    // and 9), four more inside a tensor patch, and a colour at each corner. A patch after the first may take
    // one edge of the one before (flag 1, 2 or 3), with the colours at its ends.
    const std::size_t inner = model.type == 7 ? 4 : 0;
    std::array<Point, 12> previous{};
    std::array<std::vector<double>, 4> previous_colours;
    bool have_previous = false;
    while (bits.has(8)) {
        const std::uint64_t flag = bits.read(8);
        if (flag > 3 || (flag != 0 && !have_previous)) return false;
        const std::size_t fresh_points = (flag == 0 ? 12 : 8) + inner;
        const std::size_t fresh_colours = flag == 0 ? 4 : 2;
        if (!bits.has(fresh_points * 2 * coordinate_bits + fresh_colours * n * component_bits)) return true;
        std::array<Point, 12> p{};
        std::array<std::vector<double>, 4> c;
        if (flag != 0) {
            const std::size_t from = 3 * flag; // the shared edge's first point in the previous patch
            for (std::size_t k = 0; k < 4; ++k)
                p[k] = previous[(from + k) % 12];
            c[0] = previous_colours[flag % 4];
            c[1] = previous_colours[(flag + 1) % 4];
        }
        for (std::size_t k = flag == 0 ? 0 : 4; k < 12; ++k)
            p[k] = point();
        std::vector<Point> controls(p.begin(), p.end());
        for (std::size_t k = 0; k < inner; ++k)
            controls.push_back(point());
        for (std::size_t k = flag == 0 ? 0 : 2; k < 4; ++k)
            c[k] = colour();
        const std::array<Point, 4> corners{p[0], p[3], p[6], p[9]};
        std::array<double, 4> slack{};
        for (std::size_t e = 0; e < 4; ++e) {
            const Point a = p[3 * e];
            const Point b = p[(3 * e + 3) % 12];
            slack[e] =
                std::max(distance_to_segment(p[3 * e + 1], a, b), distance_to_segment(p[3 * e + 2], a, b));
        }
        const std::array<const std::vector<double>*, 4> colours{&c[0], &c[1], &c[2], &c[3]};
        if (!add_cell(corners, colours, controls, slack)) return false;
        previous = p;
        previous_colours = c;
        have_previous = true;
    }
    return true;
}

} // namespace

std::shared_ptr<const ShadingModel> read_shading(const saprel::PdfDocument& doc,
                                                 const saprel::PdfObject* shading) {
    const saprel::Dictionary* dict = shading_dictionary(shading);
    if (dict == nullptr) return nullptr;
    auto model = std::make_shared<ShadingModel>();
    const std::optional<double> type = saprel::dict_get_number(doc, *dict, "ShadingType");
    if (!type || *type != std::floor(*type) || *type < 1.0 || *type > 7.0) return nullptr;
    model->type = static_cast<int>(*type);
    model->space = shading_space(doc, saprel::dict_get_resolved(doc, *dict, "ColorSpace"));
    const std::size_t components = model->space.components();
    if (components == 0) return nullptr;
    const bool mesh = model->type >= 4;
    const auto functions = read_functions(doc, *dict, model->type == 1 ? 2 : 1, components);
    if (!functions || (functions->empty() && !mesh)) return nullptr;
    model->functions = std::move(*functions);
    model->cost = 1;
    for (const std::shared_ptr<const PdfFunction>& f : model->functions)
        model->cost += function_cost(*f);
    if (dict->contains("Background")) {
        const auto bg = saprel::dict_get_finite_numbers(doc, *dict, "Background", components);
        if (bg) model->background = *bg;
    }
    if (dict->contains("BBox")) {
        const auto box = saprel::dict_get_finite_numbers(doc, *dict, "BBox", 4);
        if (!box) return nullptr;
        model->bbox = normalized_rect(Rect{(*box)[0], (*box)[1], (*box)[2], (*box)[3]});
    }
    if (model->type == 1) {
        const auto domain = finite_numbers(doc, *dict, "Domain", 4, {0, 1, 0, 1});
        const auto m = dict->contains("Matrix")
                           ? saprel::dict_get_finite_numbers(doc, *dict, "Matrix", 6)
                           : std::optional<std::vector<double>>(std::vector<double>{1, 0, 0, 1, 0, 0});
        if (!domain || !m) return nullptr;
        model->domain = *domain;
        const auto inverse = matrix_inverse(Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]});
        if (!inverse) return nullptr;
        model->to_domain = *inverse;
    } else if (model->type <= 3) {
        const auto coords = saprel::dict_get_finite_numbers(doc, *dict, "Coords", model->type == 2 ? 4 : 6);
        const auto domain = finite_numbers(doc, *dict, "Domain", 2, {0, 1, 0, 0});
        if (!coords || !domain) return nullptr;
        std::copy(coords->begin(), coords->end(), model->coords.begin());
        model->domain = *domain;
        if (const saprel::Array* extend = saprel::dict_get_array(doc, *dict, "Extend")) {
            if (extend->size() != 2) return nullptr;
            for (std::size_t i = 0; i < 2; ++i) {
                const saprel::PdfObject* b = saprel::resolve_reference(doc, (*extend)[i]);
                const std::optional<bool> value = b != nullptr ? b->as_bool() : std::nullopt;
                if (!value) return nullptr;
                model->extend[i] = *value;
            }
        }
    } else {
        const saprel::Stream* stream = shading->as_stream();
        if (stream == nullptr || !read_mesh(doc, *stream, *model)) return nullptr;
    }
    return model;
}

namespace {

// Where along a shading's parameter a point lies.
enum class Painted : std::uint8_t { No, Yes, Unknown };

// The parameter s (0 at the start, 1 at the end) of an axial shading at a point; none when the axis has
// no length.
std::optional<double> axial_s(const ShadingModel& m, Point p) {
    const double dx = m.coords[2] - m.coords[0];
    const double dy = m.coords[3] - m.coords[1];
    const double length = dx * dx + dy * dy;
    if (!(length > 0.0) || !std::isfinite(length)) return std::nullopt;
    return ((p.x - m.coords[0]) * dx + (p.y - m.coords[1]) * dy) / length;
}

// The largest s whose circle (centre and radius moving from the first circle at 0 to the second at 1, and
// past either end where the shading is extended there) passes through the point with a radius of zero or
// more, clamped to [0, 1]; none when no circle does.
std::optional<double> radial_s(const ShadingModel& m, Point p) {
    const double x0 = m.coords[0], y0 = m.coords[1], r0 = m.coords[2];
    const double dx = m.coords[3] - x0, dy = m.coords[4] - y0, dr = m.coords[5] - r0;
    const double px = p.x - x0, py = p.y - y0;
    const double a = dx * dx + dy * dy - dr * dr;
    const double b = px * dx + py * dy + r0 * dr;
    const double c = px * px + py * py - r0 * r0;
    std::array<double, 2> roots{std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::quiet_NaN()};
    if (std::abs(a) < 1e-12 * std::max(1.0, dx * dx + dy * dy + dr * dr)) {
        if (b != 0.0) roots[0] = c / (2.0 * b);
    } else {
        const double disc = b * b - a * c;
        if (disc < 0.0) return std::nullopt;
        const double root = std::sqrt(disc);
        roots = {(b + root) / a, (b - root) / a};
        if (roots[1] > roots[0]) std::swap(roots[0], roots[1]);
    }
    for (const double s : roots) {
        if (!std::isfinite(s) || r0 + s * dr < 0.0) continue;
        if ((s > 1.0 && !m.extend[1]) || (s < 0.0 && !m.extend[0])) continue;
        return std::clamp(s, 0.0, 1.0);
    }
    return std::nullopt;
}

// The colour ranges gathered at points, within a budget of work.
class BoxSampler {
public:
    BoxSampler(const PlacedShading& placed, std::uint64_t& work)
        : m_(*placed.model), gather_(m_.space), work_(work) {}

    // The colour of the shading's parameter t (for axial and radial shadings and function meshes).
    bool add_parameter(double t) { return add_inputs(std::span<const double>(&t, 1)); }

    bool add_inputs(std::span<const double> inputs) {
        if (!spend(m_.cost)) return false;
        const auto c = m_.colour(inputs);
        return c && gather_.add(*c);
    }

    // What is painted where the shading itself paints nothing: its background.
    bool add_unpainted() {
        if (!m_.background) return false;
        return gather_.add(*m_.background);
    }

    // The colour at a point of the shading's space.
    bool add_point(Point p) {
        if (m_.bbox &&
            !(p.x >= m_.bbox->x0 && p.x <= m_.bbox->x1 && p.y >= m_.bbox->y0 && p.y <= m_.bbox->y1))
            return false; // nothing, not even the background, is painted outside the box
        switch (m_.type) {
        case 1: {
            const Point q = transform_point(m_.to_domain, p);
            constexpr double kEdge = 1e-9;
            if (!(q.x >= m_.domain[0] - kEdge && q.x <= m_.domain[1] + kEdge && q.y >= m_.domain[2] - kEdge &&
                  q.y <= m_.domain[3] + kEdge))
                return add_unpainted();
            const std::array<double, 2> at{std::clamp(q.x, m_.domain[0], m_.domain[1]),
                                           std::clamp(q.y, m_.domain[2], m_.domain[3])};
            return add_inputs(at);
        }
        case 2: {
            const std::optional<double> s = axial_s(m_, p);
            if (!s) return add_unpainted();
            if ((*s < 0.0 && !m_.extend[0]) || (*s > 1.0 && !m_.extend[1])) return add_unpainted();
            return add_parameter(parameter(std::clamp(*s, 0.0, 1.0)));
        }
        case 3: {
            const std::optional<double> s = radial_s(m_, p);
            return s ? add_parameter(parameter(*s)) : add_unpainted();
        }
        default:
            return add_mesh_point(p);
        }
    }

    // An axial shading across the parallelogram of `corners`: its parameter spans the corners' own.
    bool add_axial_span(std::span<const Point> corners) {
        double lo = std::numeric_limits<double>::infinity();
        double hi = -lo;
        for (const Point& p : corners) {
            if (m_.bbox &&
                !(p.x >= m_.bbox->x0 && p.x <= m_.bbox->x1 && p.y >= m_.bbox->y0 && p.y <= m_.bbox->y1))
                return false;
            const std::optional<double> s = axial_s(m_, p);
            if (!s || !std::isfinite(*s)) return add_unpainted();
            lo = std::min(lo, *s);
            hi = std::max(hi, *s);
        }
        if ((lo < 0.0 && !m_.extend[0]) || (hi > 1.0 && !m_.extend[1])) {
            if (!add_unpainted()) return false;
            lo = std::max(lo, 0.0);
            hi = std::min(hi, 1.0);
            if (lo > hi) return true;
        }
        lo = std::clamp(lo, 0.0, 1.0);
        hi = std::clamp(hi, 0.0, 1.0);
        for (int k = 0; k <= kShadingAxisSteps; ++k) {
            if (!add_parameter(parameter(lo + (hi - lo) * k / kShadingAxisSteps))) return false;
        }
        return true;
    }

    std::optional<ColourRange> range() const { return gather_.range(); }

private:
    double parameter(double s) const { return m_.domain[0] + (m_.domain[1] - m_.domain[0]) * s; }

    bool spend(std::uint64_t steps) {
        if (steps > work_) {
            work_ = 0;
            return false;
        }
        work_ -= steps;
        return true;
    }

    // The colours of every cell that may paint the point (later cells paint over earlier ones, and where
    // the point lies near an edge either may), when one of them surely paints it.
    bool add_mesh_point(Point p) {
        if (!spend(m_.cells.size())) return false;
        bool covered = false;
        for (const MeshCell& cell : m_.cells) {
            constexpr double kNear = 1e-6;
            if (!(p.x >= cell.outer.x0 - kNear && p.x <= cell.outer.x1 + kNear &&
                  p.y >= cell.outer.y0 - kNear && p.y <= cell.outer.y1 + kNear))
                continue;
            if (!cell.colours) return false;
            gather_.add(*cell.colours);
            covered = covered || cell_covers(cell, p);
        }
        return covered || add_unpainted();
    }

    const ShadingModel& m_;
    ShadingColourGather gather_;
    std::uint64_t& work_;
};

} // namespace

std::optional<ColourRange> shading_colours_in(const PlacedShading& shading, const Rect& box,
                                              std::uint64_t& work) {
    if (!shading.model || box.is_empty() || rect_has_non_finite(box)) return std::nullopt;
    const std::optional<Matrix> to_shading = matrix_inverse(shading.to_page);
    if (!to_shading) return std::nullopt;
    BoxSampler sampler(shading, work);
    if (shading.model->type == 2) {
        const std::array<Point, 4> corners{
            transform_point(*to_shading, box.x0, box.y0), transform_point(*to_shading, box.x1, box.y0),
            transform_point(*to_shading, box.x0, box.y1), transform_point(*to_shading, box.x1, box.y1)};
        if (!sampler.add_axial_span(corners)) return std::nullopt;
        return sampler.range();
    }
    constexpr int n = kShadingBoxSamples;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const double x = box.x0 + (box.x1 - box.x0) * i / (n - 1);
            const double y = box.y0 + (box.y1 - box.y0) * j / (n - 1);
            if (!sampler.add_point(transform_point(*to_shading, x, y))) return std::nullopt;
        }
    }
    return sampler.range();
}

std::optional<ColourRange> shading_colours_everywhere(const ShadingModel& model) {
    ShadingColourGather gather(model.space);
    if (model.type >= 4) {
        for (const MeshCell& cell : model.cells) {
            if (!cell.colours) return std::nullopt;
            gather.add(*cell.colours);
        }
        return gather.range();
    }
    const bool function_based = model.type == 1;
    const int steps = function_based ? kShadingGridSteps : kShadingSteps;
    const int rows = function_based ? steps : 0;
    for (int j = 0; j <= rows; ++j) {
        for (int k = 0; k <= steps; ++k) {
            std::array<double, 2> at{model.domain[0] + (model.domain[1] - model.domain[0]) * k / steps, 0.0};
            if (function_based) at[1] = model.domain[2] + (model.domain[3] - model.domain[2]) * j / rows;
            const auto c = model.colour(std::span<const double>(at.data(), function_based ? 2 : 1));
            if (!c || !gather.add(*c)) return std::nullopt;
        }
    }
    return gather.range();
}

} // namespace redaction_core::content
