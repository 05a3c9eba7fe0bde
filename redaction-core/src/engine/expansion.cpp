/*
 * Estimates how many bytes a document's filtered streams decode to, from qpdf's JSON description
 * and the raw stream files, and returns an error when a stream or the whole document goes over its
 * limit. The public overloads lead to run_check, which passes the streams one after another
 * through a single Check. For each stream the filter names and parameters become a list of Stage
 * values, the declared sizes are tested, and chain_size then decodes the earlier stages and
 * measures the last. The total kept in Check shrinks the limit for later streams, so the order of
 * the streams can decide which error is returned.
 */
#include "redaction_core/engine/expansion.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "engine/expansion_counters.hpp"
#include "redaction_core/inflate/qpdf_description.hpp"
#include "saprel/decode_bounded.hpp"

namespace redaction_core::engine {
namespace {

using expansion::ByteSpan;
using kivora_base::JsonValue;
using Bytes = std::vector<std::uint8_t>;

// The __extension__ keyword keeps pedantic builds from warning about the 128-bit type, which is
// not standard C++.
__extension__ typedef unsigned __int128 u128;
// Also the result of a conversion or product that does not fit, so it reads as "too large" in
// later comparisons.
constexpr u128 kU128Max = ~u128{0};

constexpr std::uint64_t kMiB = 1048576;

// Lookups return references, so an absent member needs a null value that outlives the call; the
// static provides it.
const JsonValue& null_value() {
    static const JsonValue null;
    return null;
}

std::optional<double> number_of(const JsonValue& value) {
    if (!value.is_number()) return std::nullopt;
    return value.as_number().as_double();
}

// --- refusals -------------------------------------------------------------------------------------------

EngineError shape_error() {
    return EngineError::pdf(
        "qpdf's description of the document had an unexpected shape; it cannot be redacted safely");
}

// The cap is divided as an integer, so the message shows whole MiB, rounded down.
EngineError cap_error(std::string_view stream, std::string_view reason, std::uint64_t cap) {
    return EngineError::pdf(
        "this document expands too much when its compressed streams are decoded (stream " +
        std::string(stream) + ": " + std::string(reason) + " more than " + std::to_string(cap / kMiB) +
        " MiB), so it cannot be redacted safely");
}

EngineError total_error() {
    return EngineError::pdf("this document expands too much when its compressed streams are decoded (more "
                            "than " +
                            std::to_string(kExpansionTotalLimit / kMiB) +
                            " MiB in all), so it cannot be redacted safely");
}

EngineError unmeasurable_error(std::string_view stream, std::string_view reason) {
    return EngineError::pdf("stream " + std::string(stream) +
                            " could not be checked for how far it expands when decoded (" +
                            std::string(reason) + "), so the document cannot be redacted safely");
}

// The first three phrases go to cap_error, which continues them with "more than N MiB". The others
// stand in the parentheses of unmeasurable_error. All are literals, so the string_views that the
// measuring functions return as errors stay valid.
constexpr std::string_view kDeclaresLength = "it declares a decoded length of";
constexpr std::string_view kImageDeclares = "an image declared to decode to";
constexpr std::string_view kDecodesTo = "it decodes to";
constexpr std::string_view kFilterUnreadable = "its /Filter could not be read";
constexpr std::string_view kDataNotProvided = "its data was not provided";
constexpr std::string_view kDataMisplaced = "its data was not where it was expected";
constexpr std::string_view kDataUnreadable = "its data could not be read";
constexpr std::string_view kJpegNotLast = "a JPEG stage is followed by another filter";
constexpr std::string_view kEarlyPredictor = "a filter stage before the last declares a predictor";
constexpr std::string_view kEarlyUndecodable = "a filter stage before the last could not be decoded";
constexpr std::string_view kNoJpegHeader = "its JPEG frame header could not be read";

// --- the description's object table -----------------------------------------------------------------------

class ObjectTable {
public:
    explicit ObjectTable(const inflate::QpdfDescription& description) : description_(description) {}

    // What a value stands for (QpdfDescription::resolve_entry).
    const JsonValue& resolve(const JsonValue& value) const { return description_.resolve_entry(value); }

    // The member of a dictionary, resolved; null when absent.
    const JsonValue& resolved_member(const JsonValue& dict, std::string_view key) const {
        const JsonValue* member = dict.find(key);
        return member == nullptr ? null_value() : resolve(*member);
    }

    // An absent member resolves to null, which is no number, so absent and wrongly typed entries
    // both give none.
    std::optional<double> resolved_number(const JsonValue& dict, std::string_view key) const {
        return number_of(resolved_member(dict, key));
    }

private:
    const inflate::QpdfDescription& description_;
};

// --- filter model ---------------------------------------------------------------------------------------

enum class FilterKind : std::uint8_t { Flate, Lzw, Hex, Base85, RunLength, Jpeg, Crypt };
enum class PredictorMode : std::uint8_t { None, Tiff, Png };

// Takes the full and the abbreviated filter names, with the leading slash that the description
// keeps. For an unlisted name it gives none, and Check::stream then accepts the stream without
// measuring it.
std::optional<FilterKind> description_filter_kind(std::string_view name) {
    if (name == "/FlateDecode" || name == "/Fl") return FilterKind::Flate;
    if (name == "/LZWDecode" || name == "/LZW") return FilterKind::Lzw;
    if (name == "/ASCIIHexDecode" || name == "/AHx") return FilterKind::Hex;
    if (name == "/ASCII85Decode" || name == "/A85") return FilterKind::Base85;
    if (name == "/RunLengthDecode" || name == "/RL") return FilterKind::RunLength;
    if (name == "/DCTDecode" || name == "/DCT") return FilterKind::Jpeg;
    if (name == "/Crypt") return FilterKind::Crypt;
    return std::nullopt;
}

// Counts the values stored per pixel: an /Indexed image stores one index, whatever its base space.
// /DeviceN and /ICCBased are absent because their count comes from the colour space array, which
// image_components reads.
std::optional<double> colour_space_components(std::string_view name) {
    if (name == "/DeviceGray" || name == "/CalGray" || name == "/Separation" || name == "/Indexed" ||
        name == "/G" || name == "/I")
        return 1;
    if (name == "/DeviceRGB" || name == "/CalRGB" || name == "/Lab" || name == "/RGB") return 3;
    if (name == "/DeviceCMYK" || name == "/CMYK") return 4;
    return std::nullopt;
}

// One filter of a chain with the parameters that affect its size. The row fields are filled only
// for Flate or LZW with a predictor; early_change matters only to LZW.
struct Stage {
    FilterKind kind = FilterKind::Flate;
    PredictorMode mode = PredictorMode::None;
    u128 row_bytes = 0;
    u128 extra_bytes = 0;
    bool declares_predictor = false;
    bool early_change = true;
};

// The constant is 2^128. Converting a double that large to u128 is undefined behaviour, so it
// saturates first. The value must not be negative or NaN; predictor_parameter ensures at least 1.
u128 saturating_u128(double value) {
    if (value >= 340282366920938463463374607431768211456.0) return kU128Max;
    return static_cast<u128>(value);
}

// The division tests for overflow before multiplying, since unsigned arithmetic would wrap to a
// small number. With factors of at least 1, a saturated product stays saturated through further
// multiplications.
u128 saturating_mul(u128 a, u128 b) {
    if (a != 0 && b > kU128Max / a) return kU128Max;
    return a * b;
}

// A predictor parameter: a resolved number rounded up and at least 1, else the default.
u128 predictor_parameter(const ObjectTable& table, const JsonValue& parms, std::string_view key,
                         double fallback) {
    // The fallback applies only when there is no number. A number below 1 becomes 1 instead:
    // /BitsPerComponent 0 gives 1, not 8, and /Columns 2.3 gives 3. The negated comparison also
    // catches NaN.
    double value = fallback;
    if (const auto n = table.resolved_number(parms, key)) value = std::ceil(*n);
    if (!(value >= 1)) value = 1;
    return saturating_u128(value);
}

// The stage for one filter and its parameters; none when the combination is not modelled.
std::optional<Stage> build_stage(const ObjectTable& table, FilterKind kind, const JsonValue& parms) {
    Stage stage;
    stage.kind = kind;
    std::optional<double> predictor;
    if (parms.is_object()) {
        predictor = table.resolved_number(parms, "/Predictor");
        // Set for any number other than 1, so that chain_size can refuse a predictor on a stage
        // before the last.
        stage.declares_predictor = predictor.has_value() && *predictor != 1;
        const auto early = table.resolved_number(parms, "/EarlyChange");
        // Early change is LZW's default in PDF; only an explicit 0 turns it off.
        stage.early_change = !(early && *early == 0);
    }
    switch (kind) {
    case FilterKind::Hex:
    case FilterKind::Base85:
    case FilterKind::RunLength:
    case FilterKind::Jpeg:
        // These filters are modelled only without parameters. An empty dictionary is not null, so
        // it already counts as having some.
        if (!parms.is_null()) return std::nullopt;
        return stage;
    case FilterKind::Crypt:
        return stage;
    case FilterKind::Flate:
    case FilterKind::Lzw:
        break;
    }
    // Without a predictor the row fields stay 0, and chain_size uses the measured size as it is.
    if (!predictor || *predictor == 1) return stage;
    if (*predictor == 2) {
        stage.mode = PredictorMode::Tiff;
    } else if (*predictor >= 10 && *predictor <= 15) {
        stage.mode = PredictorMode::Png;
    } else {
        // Numbers such as 0 or 3 to 9 name no predictor modelled here.
        return std::nullopt;
    }
    const u128 colors = predictor_parameter(table, parms, "/Colors", 1);
    const u128 columns = predictor_parameter(table, parms, "/Columns", 1);
    const u128 bits = predictor_parameter(table, parms, "/BitsPerComponent", 8);
    const u128 product = saturating_mul(saturating_mul(colors, columns), bits);
    // Rounds up to whole bytes without adding 7 first, which could wrap on a saturated product.
    // With 3 colours, 5 columns and 4 bits the product is 60, so a row takes 7 + 1 = 8 bytes.
    stage.row_bytes = product / 8 + (product % 8 != 0 ? 1 : 0);
    // An allowance that chain_size adds to the TIFF estimate once per stream, not per row: 3
    // colours give 24 bytes.
    stage.extra_bytes = stage.mode == PredictorMode::Tiff ? saturating_mul(colors, 8) : 0;
    return stage;
}

// --- declared image size ----------------------------------------------------------------------------------

double image_components(const ObjectTable& table, const JsonValue& dict) {
    // Whenever the colour space is missing or not understood the answer is 4, the largest count in
    // colour_space_components, so the declared size is more likely to be too high than too low.
    const JsonValue& space = table.resolved_member(dict, "/ColorSpace");
    if (space.is_string()) return colour_space_components(space.as_string()).value_or(4);
    if (!space.is_array() || space.as_array().empty()) return 4;
    const JsonValue& family = table.resolve(space.as_array()[0]);
    if (!family.is_string()) return 4;
    const JsonValue& second = space.as_array().size() > 1 ? table.resolve(space.as_array()[1]) : null_value();
    if (family.as_string() == "/DeviceN") {
        if (!second.is_array()) return 4;
        // The second element of a /DeviceN array lists the colorant names, one component each. An
        // empty list counts as 1, so the image size does not become 0.
        return std::max<double>(static_cast<double>(second.as_array().size()), 1);
    }
    if (family.as_string() == "/ICCBased") {
        if (!second.is_object()) return 4;
        const auto n = table.resolved_number(second, "/N");
        return n && *n >= 1 ? *n : 4;
    }
    return colour_space_components(family.as_string()).value_or(4);
}

// The bytes an image dictionary declares it decodes to; none when it is no image with a usable size.
std::optional<double> declared_image_size(const ObjectTable& table, const JsonValue& dict) {
    const JsonValue* subtype = dict.find("/Subtype");
    if (subtype == nullptr || !subtype->is_string() || subtype->as_string() != "/Image") return std::nullopt;
    const auto width = table.resolved_number(dict, "/Width");
    const auto height = table.resolved_number(dict, "/Height");
    // Written as negated comparisons so that NaN is rejected along with zero and negative sizes.
    if (!width || !height || !(*width > 0) || !(*height > 0)) return std::nullopt;
    const JsonValue& mask = table.resolved_member(dict, "/ImageMask");
    // A mask has one bit per pixel whatever else is declared, and each row is padded to a byte: 10
    // by 3 pixels give 3 * ceil(10 / 8) = 6 bytes.
    if (mask.is_bool() && mask.as_bool()) return *height * std::ceil(*width / 8);
    double bits = table.resolved_number(dict, "/BitsPerComponent").value_or(8);
    // A depth PDF does not define is taken as 16, the largest defined one, to keep the estimate
    // high.
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) bits = 16;
    // Rows are padded separately, so the rounding comes before the height: 5 RGB pixels at 4 bits
    // need 7.5 bytes, hence 8, and 10 such rows make 80.
    return *height * std::ceil(*width * image_components(table, dict) * bits * 0.125);
}

// --- one stream -----------------------------------------------------------------------------------------

// The stream's raw bytes, from a data file directly inside the raw folder.
std::expected<Bytes, std::string_view> read_data_file(const JsonValue& stream,
                                                      const std::filesystem::path& raw_folder) {
    const JsonValue* datafile = stream.find("datafile");
    if (datafile == nullptr || !datafile->is_string()) return std::unexpected(kDataNotProvided);
    std::error_code ec;
    // Resolving links and ".." first means the folder test below sees where the file really is. A
    // missing file fails here too.
    const std::filesystem::path path = std::filesystem::canonical(datafile->as_string(), ec);
    if (ec) return std::unexpected(kDataUnreadable);
    // Compares path components for equality, so a file in a subfolder is refused. It works only
    // because run_check passes raw_folder in canonical form as well.
    if (!std::ranges::equal(path.parent_path(), raw_folder)) return std::unexpected(kDataMisplaced);
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(kDataUnreadable);
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    // tellg gives -1 on failure; without this test the conversion to size_t would ask for a huge
    // buffer.
    if (length < 0) return std::unexpected(kDataUnreadable);
    in.seekg(0, std::ios::beg);
    Bytes bytes(static_cast<std::size_t>(length));
    if (length > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), length))
        return std::unexpected(kDataUnreadable);
    return bytes;
}

// The size of the last stage's output, at most limit + 1.
std::expected<std::uint64_t, std::string_view> last_stage_size(const Stage& stage, ByteSpan input,
                                                               std::uint64_t limit) {
    // Stands for "more than limit" whatever the real size, so a result of limit + 1 is a marker
    // and not a count.
    const std::uint64_t over = limit + 1;
    switch (stage.kind) {
    case FilterKind::Crypt:
        return std::min<std::uint64_t>(input.size(), over);
    case FilterKind::Jpeg: {
        // The size comes from the frame header alone; no picture data is decoded.
        const auto frame = expansion::jpeg_frame_size(input);
        if (!frame) return std::unexpected(kNoJpegHeader);
        return std::min(*frame, over);
    }
    case FilterKind::Flate: {
        const auto counted = expansion::count_inflated_bounded(input, limit);
        // Any outcome other than Exceeded keeps the count that was reached.
        return counted.outcome == expansion::InflateOutcome::Exceeded ? over : counted.count;
    }
    case FilterKind::Lzw:
        // No output buffer is passed, so the data is counted and not kept; earlier_stage_output
        // passes one.
        return expansion::lzw_decode_bounded(input, stage.early_change, limit, nullptr);
    case FilterKind::RunLength:
        return expansion::run_length_decode_bounded(input, limit, nullptr);
    case FilterKind::Hex:
        // Two hex digits make one byte, and the extra 1 covers an odd last digit, which still
        // yields a byte: 7 digits give 3 + 1 = 4. White space only makes the real size smaller.
        return std::min<std::uint64_t>(input.size() / 2 + 1, over);
    case FilterKind::Base85: {
        const std::uint64_t n = input.size();
        // In ASCII85 a single "z" stands for four zero bytes, so n characters can yield up to 4 *
        // n. The test keeps that product from wrapping.
        if (n > std::numeric_limits<std::uint64_t>::max() / 4) return over;
        return std::min<std::uint64_t>(4 * n, over);
    }
    }
    return over;
}

// An earlier stage's output (at most limit + 1 bytes); none when it could not be decoded.
std::optional<Bytes> earlier_stage_output(const Stage& stage, ByteSpan input, std::uint64_t limit) {
    const std::uint64_t over = limit + 1;
    switch (stage.kind) {
    case FilterKind::Flate: {
        // Allows one byte beyond limit, so chain_size can tell an output that just fits from one
        // that is too long.
        auto inflated = saprel::inflate_bounded(input, over);
        if (!inflated) return std::nullopt;
        return std::move(inflated->bytes);
    }
    case FilterKind::Hex:
        return saprel::decode_ascii_hex_bounded(input, over);
    case FilterKind::Base85:
        return saprel::decode_ascii85_bounded(input, over);
    case FilterKind::Lzw: {
        Bytes out;
        expansion::lzw_decode_bounded(input, stage.early_change, limit, &out);
        return out;
    }
    case FilterKind::RunLength: {
        Bytes out;
        expansion::run_length_decode_bounded(input, limit, &out);
        return out;
    }
    case FilterKind::Crypt:
        return Bytes(input.begin(), input.end());
    case FilterKind::Jpeg:
        break;
    }
    return std::nullopt;
}

// The size of the chain's output, at most limit + 1, for a chain of at least one stage.
std::expected<std::uint64_t, std::string_view> chain_size(const std::vector<Stage>& stages, Bytes data,
                                                          std::uint64_t limit) {
    const std::uint64_t over = limit + 1;
    Bytes buffer = std::move(data);
    // The next stage needs real bytes, so every stage but the last is decoded into memory, apart
    // from Crypt, which is skipped. An intermediate output above limit ends the work as too large,
    // even if a later stage would have shrunk it.
    for (std::size_t i = 0; i + 1 < stages.size(); ++i) {
        const Stage& stage = stages[i];
        if (stage.kind == FilterKind::Jpeg) return std::unexpected(kJpegNotLast);
        if (stage.kind == FilterKind::Crypt) continue;
        // earlier_stage_output does not undo predictors, so the next stage would be given the
        // wrong bytes.
        if (stage.declares_predictor) return std::unexpected(kEarlyPredictor);
        auto next = earlier_stage_output(stage, buffer, limit);
        if (!next) return std::unexpected(kEarlyUndecodable);
        if (next->size() > limit) return over;
        buffer = std::move(*next);
    }
    const Stage& last = stages.back();
    auto size = last_stage_size(last, buffer, limit);
    if (!size) return size;
    if ((last.kind == FilterKind::Flate || last.kind == FilterKind::Lzw) &&
        last.mode != PredictorMode::None) {
        // A single row or allowance above the limit settles the answer, and this keeps saturated
        // values out of the arithmetic below.
        if (last.row_bytes > limit || last.extra_bytes > limit) return over;
        // A PNG predictor puts one tag byte before each row, which the decoded result lacks. For
        // 100 bytes with 9-byte rows, row is 10 and rows is 10, so bound is 9 * (10 + 2) + 0 + 2 =
        // 110. TIFF rows have no tag: 100 bytes in 10-byte rows with 3 colours give 10 * 12 + 24 +
        // 2 = 146.
        const u128 t = last.mode == PredictorMode::Png ? 1 : 0;
        const u128 row = std::max<u128>(last.row_bytes + t, 1);
        const u128 rows = (u128{*size} + row - 1) / row;
        const u128 bound = last.row_bytes * (rows + 2) + last.extra_bytes + 2;
        return static_cast<std::uint64_t>(std::min<u128>(bound, over));
    }
    return size;
}

// The state of one run over a document. It holds references, so the table, the keys and the folder
// path must outlive it. A null measured means that the caller wants no list of sizes.
struct Check {
    const ObjectTable& table;
    const std::set<std::string>& content_keys;
    const std::filesystem::path& raw_folder;
    std::uint64_t total = 0;
    std::vector<MeasuredStream>* measured = nullptr;

    // One object-table entry that holds a stream.
    std::expected<void, EngineError> stream(const std::string& key, const JsonValue& stream_value) {
        // Messages and measured entries use the name without its prefix, so "obj:12 0 R" becomes
        // "12 0 R". The content_keys lookup below needs the full key.
        const std::size_t prefix = key.find("obj:");
        const std::string name = prefix == std::string::npos ? key : key.substr(prefix + 4);
        if (!stream_value.is_object()) return std::unexpected(shape_error());
        const JsonValue* dict = stream_value.find("dict");
        if (dict == nullptr || !dict->is_object()) return std::unexpected(shape_error());
        const std::uint64_t cap = content_keys.contains(key) ? kContentStreamCap : kOtherStreamCap;

        // The filter chain.
        std::vector<FilterKind> kinds;
        const JsonValue& filter = table.resolved_member(*dict, "/Filter");
        // Unfiltered data is stored at its full size and cannot expand, so it is accepted without
        // opening its file or adding to the total.
        if (filter.is_null()) return {};
        std::vector<std::string_view> names;
        if (filter.is_string()) {
            names.push_back(filter.as_string());
        } else if (filter.is_array()) {
            for (const JsonValue& element : filter.as_array()) {
                const JsonValue& resolved = table.resolve(element);
                if (!resolved.is_string())
                    return std::unexpected(unmeasurable_error(name, kFilterUnreadable));
                names.push_back(resolved.as_string());
            }
            if (names.empty()) return {};
        } else {
            return std::unexpected(unmeasurable_error(name, kFilterUnreadable));
        }
        for (const std::string_view filter_name : names) {
            const auto kind = description_filter_kind(filter_name);
            // One unlisted name, such as /JPXDecode, ends the check for the whole chain: the
            // stream is accepted and not counted.
            if (!kind) return {};
            kinds.push_back(*kind);
        }

        // Parameters, one per stage.
        const JsonValue& parms = table.resolved_member(*dict, "/DecodeParms");
        std::vector<Stage> stages;
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            // A value that is not an array applies to every stage, so one dictionary beside two
            // filters is read twice. In an array, stages beyond its end get null, meaning no
            // parameters.
            const JsonValue* stage_parms = &parms;
            if (parms.is_array()) {
                const auto& array = parms.as_array();
                stage_parms = i < array.size() ? &table.resolve(array[i]) : &null_value();
            }
            auto stage = build_stage(table, kinds[i], *stage_parms);
            // A stage that build_stage does not model has the same effect as an unlisted filter.
            if (!stage) return {};
            stages.push_back(*stage);
        }

        // Declared sizes, before any data is read.
        if (const JsonValue* dl = dict->find("/DL")) {
            // /DL is the file's own statement of the decoded length. It can only cause a refusal
            // here: a small value does not replace the measurement below.
            const auto declared = number_of(*dl);
            if (declared && *declared > static_cast<double>(cap))
                return std::unexpected(cap_error(name, kDeclaresLength, cap));
        }
        if (const auto declared = declared_image_size(table, *dict)) {
            // Declared sizes are held against the stream's cap alone; the total counts only what
            // chain_size returns.
            if (*declared > static_cast<double>(cap))
                return std::unexpected(cap_error(name, kImageDeclares, cap));
        }

        auto data = read_data_file(stream_value, raw_folder);
        if (!data) return std::unexpected(unmeasurable_error(name, data.error()));

        // The test guards the unsigned subtraction against wrapping. The smaller of the two bounds
        // then limits the decoding: with 30 MiB left and a cap of 50 MiB, work stops just past 30
        // MiB.
        const std::uint64_t remaining = total <= kExpansionTotalLimit ? kExpansionTotalLimit - total : 0;
        const std::uint64_t limit = std::min(remaining, cap);
        const auto size = chain_size(stages, std::move(*data), limit);
        if (!size) return std::unexpected(unmeasurable_error(name, size.error()));
        // The cap is tested first so that a stream too large by itself is named in the message. If
        // less than the cap remains, the size is at most remaining + 1 and the second test reports
        // the total.
        if (*size > cap) return std::unexpected(cap_error(name, kDecodesTo, cap));
        if (*size > remaining) return std::unexpected(total_error());
        // Added only after both tests pass, which keeps the total within kExpansionTotalLimit.
        total += *size;
        if (measured != nullptr) measured->push_back({name, *size});
        return {};
    }
};

std::expected<void, EngineError> run_check(const inflate::QpdfDescription& description,
                                           const std::filesystem::path& raw_folder,
                                           std::vector<MeasuredStream>* measured) {
    if (!description.shaped()) return std::unexpected(shape_error());
    const ObjectTable table(description);

    std::error_code ec;
    // Made canonical once here, because read_data_file compares it with the canonical parent of
    // every data file.
    const std::filesystem::path raw = std::filesystem::canonical(raw_folder, ec);
    if (ec) return std::unexpected(EngineError::io(ec.message()));

    Check check{table, description.content_keys(), raw, 0, measured};
    // Stops at the first refusal. The result of find is used without a test, so streams() must
    // list only entries that have a "stream" member.
    for (const inflate::QpdfDescription::StreamEntry& entry : description.streams())
        if (auto ok = check.stream(std::string(entry.key), *entry.entry->find("stream")); !ok) return ok;
    return {};
}

} // namespace

std::expected<void, EngineError> check_expansion(const inflate::QpdfDescription& description,
                                                 const std::filesystem::path& raw_folder) {
    return run_check(description, raw_folder, nullptr);
}

std::expected<void, EngineError> check_expansion(const JsonValue& description,
                                                 const std::filesystem::path& raw_folder) {
    // The temporary made by over() lives until the end of this statement, so the references taken
    // inside run_check stay valid.
    return run_check(inflate::QpdfDescription::over(description), raw_folder, nullptr);
}

// Sizes are appended in the order of the description and the vector is not cleared first. After an
// error it still holds the streams measured before the refused one; accepted but unmeasured
// streams do not appear.
std::expected<void, EngineError> check_expansion(const JsonValue& description,
                                                 const std::filesystem::path& raw_folder,
                                                 std::vector<MeasuredStream>& measured) {
    return run_check(inflate::QpdfDescription::over(description), raw_folder, &measured);
}

} // namespace redaction_core::engine
