// The bounded stream decoder: filter lists, predictor parameters, the stage chain and the entry points.
#include <algorithm>
#include <limits>

#include "saprel/decode_bounded.hpp"

#include "checked_math.hpp"

namespace saprel {
namespace {

using Kind = PredictorParms::Kind;

// A parameter value: absent or Null gives the default; otherwise an Integer within [min, max].
std::optional<std::uint64_t> parm_value(const PdfDocument& doc, const Dictionary& parms, std::string_view key,
                                        std::uint64_t fallback, std::int64_t min, std::int64_t max) {
    const PdfObject* raw = parms.find(key);
    if (!raw) return fallback;
    const PdfObject* value = resolve_reference(doc, *raw);
    if (!value) return std::nullopt;
    if (value->is_null()) return fallback;
    auto number = value->as_integer();
    if (!number || *number < min || *number > max) return std::nullopt;
    // Every caller passes a min of 1, so the cast never sees a negative number.
    return static_cast<std::uint64_t>(*number);
}

// Undoes the TIFF predictor 2 (8 bits per component) in place.
bool undo_tiff(Bytes& data, std::uint64_t colors, std::uint64_t columns) {
    // Row length in bytes, since each component takes one byte. This check comes before any write,
    // so on failure data is unchanged and the caller can still return it.
    auto row = checked_mul(colors, columns);
    if (!row || *row == 0) return false;
    for (std::uint64_t start = 0; start < data.size(); start += *row) {
        // The last row may be short; it is undone as far as its bytes go.
        const std::uint64_t end = std::min<std::uint64_t>(data.size(), start + *row);
        // The first pixel of a row is stored as is, and each later byte adds the already restored
        // byte one pixel to its left. With 3 colors, the row 10 20 30 1 2 3 becomes 10 20 30 11 22
        // 33. Sums wrap modulo 256.
        for (std::uint64_t j = start + colors; j < end; ++j)
            data[j] = static_cast<std::uint8_t>(data[j] + data[j - colors]);
    }
    return true;
}

// Picks the neighbour (left, above, above left) closest to a + b - c. For a = 10, b = 20, c = 12
// the estimate is 18 and the distances are 8, 2 and 6, so b wins. Ties go to a, then b; PNG
// encoders rely on the same order, so the comparisons cannot be swapped.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// Undoes PNG row filters; none when the sizes do not fit the cap or a row type is unknown.
std::optional<Bytes> undo_png(ByteView input, const PredictorParms& p, std::uint64_t decoded_cap, bool trim) {
    auto bits_per_pixel = checked_mul(p.colors, p.bits);
    if (!bits_per_pixel) return std::nullopt;
    // The distance back to the matching byte of the pixel on the left. It is at least 1, so pixels
    // smaller than a byte use the previous byte.
    const std::uint64_t bytes_per_pixel = std::max<std::uint64_t>(1, (*bits_per_pixel + 7) / 8);
    auto row_bits = checked_mul(*bits_per_pixel, p.columns);
    if (!row_bits) return std::nullopt;
    // Rounds up to whole bytes without an addition that could overflow: 10 columns of 1 bit with 1
    // color give 10 bits, hence 2 bytes.
    const std::uint64_t row = *row_bits / 8 + (*row_bits % 8 != 0 ? 1 : 0);
    // Both row and row + 1 are divisors below, so neither may be zero; the largest value would
    // wrap to zero when 1 is added.
    if (row == 0 || row == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;

    std::uint64_t length = input.size();
    if (trim) {
        // Each stored row has one filter type byte in front, hence row + 1. Trimming keeps only
        // complete rows, and no more than fit the cap: with row 12, length 40 and a large cap, 3
        // rows or 39 bytes remain.
        const std::uint64_t rows = std::min(length / (row + 1), decoded_cap / row);
        length = rows * (row + 1);
    }
    // Without this test, a trimmed input whose single row exceeds the cap would shrink to zero
    // rows and come back as an empty success.
    if (row > decoded_cap) return std::nullopt;
    // Reached with a partial row only when trim is off; such input is rejected as a whole.
    if (length % (row + 1) != 0) return std::nullopt;
    const std::uint64_t rows = length / (row + 1);
    auto total = checked_mul(rows, row);
    if (!total || *total > decoded_cap) return std::nullopt;

    Bytes out;
    out.resize(static_cast<std::size_t>(*total));
    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint8_t* src = input.data() + r * (row + 1);
        const std::uint8_t type = src[0];
        ++src;
        std::uint8_t* dst = out.data() + r * row;
        const std::uint8_t* above = r == 0 ? nullptr : dst - row;
        if (type > 4) return std::nullopt;
        for (std::uint64_t j = 0; j < row; ++j) {
            // Neighbours are read from the output, not the input, because the filters predict from
            // restored bytes. Rows and columns must therefore be processed in ascending order.
            // Neighbours outside the image count as 0.
            const int a = j >= bytes_per_pixel ? dst[j - bytes_per_pixel] : 0;
            const int b = above ? above[j] : 0;
            const int c = (above && j >= bytes_per_pixel) ? above[j - bytes_per_pixel] : 0;
            int predicted = 0;
            switch (type) {
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                // The sum is formed in int, so 200 and 100 average to 150 instead of wrapping
                // first.
                predicted = (a + b) / 2;
                break;
            case 4:
                predicted = paeth(a, b, c);
                break;
            default:
                break;
            }
            // Keeps the low 8 bits: a stored 250 with a prediction of 10 restores to 4.
            dst[j] = static_cast<std::uint8_t>(src[j] + predicted);
        }
    }
    return out;
}

// Merges the status of one content stream into that of the streams before it. Complete changes
// nothing, NotDecoded wins over all others, and ExternalFile survives only beside itself or
// Complete. ExternalFile with Truncated gives Truncated.
DecodeStatus combine(DecodeStatus running, DecodeStatus next) {
    if (running == DecodeStatus::Complete) return next;
    if (next == DecodeStatus::Complete) return running;
    if (running == DecodeStatus::NotDecoded || next == DecodeStatus::NotDecoded)
        return DecodeStatus::NotDecoded;
    if (running == DecodeStatus::ExternalFile && next == DecodeStatus::ExternalFile)
        return DecodeStatus::ExternalFile;
    return DecodeStatus::Truncated;
}

} // namespace

// Names are compared after full_filter_name has mapped them. A name outside these three gives
// none, which makes stream_filter_codes reject the entire filter list.
std::optional<FilterCode> filter_code(std::string_view name) {
    name = full_filter_name(name);
    if (name == "FlateDecode") return FilterCode::Flate;
    if (name == "ASCIIHexDecode") return FilterCode::AsciiHex;
    if (name == "ASCII85Decode") return FilterCode::Ascii85;
    return std::nullopt;
}

std::optional<FilterCodes> stream_filter_codes(const PdfDocument& doc, const PdfObject& filter) {
    const PdfObject* value = resolve_reference(doc, filter);
    if (!value) return std::nullopt;
    // A Null filter means no filters, which is different from none: decode_stream_bounded then
    // copies the stored bytes as Complete, not NotDecoded.
    if (value->is_null()) return FilterCodes{};
    if (auto name = value->as_name()) {
        auto code = filter_code(*name);
        if (!code) return std::nullopt;
        return FilterCodes{{*code}, false};
    }
    if (const Array* array = value->as_array()) {
        if (array->size() > 4) return std::nullopt;
        // The flag records that the filters came as an array, even an empty or one-element one;
        // stream_decode_parms uses it to check that the parameters have the matching shape.
        FilterCodes result{{}, true};
        for (const PdfObject& element : *array) {
            const PdfObject* resolved = resolve_reference(doc, element);
            if (!resolved) return std::nullopt;
            auto name = resolved->as_name();
            if (!name) return std::nullopt;
            auto code = filter_code(*name);
            if (!code) return std::nullopt;
            result.codes.push_back(*code);
        }
        return result;
    }
    return std::nullopt;
}

// Turns one parameter dictionary into a predictor description. Problems are not reported here but
// returned as the unsupported kind, which stops the chain only when a Flate stage reaches it.
PredictorParms read_predictor_parms(const PdfDocument& doc, const Dictionary& parms) {
    std::int64_t predictor = 1;
    if (const PdfObject* raw = parms.find("Predictor")) {
        const PdfObject* value = resolve_reference(doc, *raw);
        if (!value) return PredictorParms::unsupported();
        if (!value->is_null()) {
            auto number = value->as_integer();
            if (!number) return PredictorParms::unsupported();
            predictor = *number;
        }
    }
    // Returns before the other keys are read, so a bad Colors or Columns value does no harm when
    // no predictor is in use.
    if (predictor == 1) return PredictorParms::none();

    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const auto colors = parm_value(doc, parms, "Colors", 1, 1, 32);
    const auto bits = parm_value(doc, parms, "BitsPerComponent", 8, 1, kMax);
    const auto columns = parm_value(doc, parms, "Columns", 1, 1, kMax);
    if (!colors || !bits || !columns) return PredictorParms::unsupported();

    if (predictor == 2) {
        if (*bits != 8) return PredictorParms::unsupported();
        return PredictorParms::tiff(*colors, *columns);
    }
    // All six PNG values lead to the same decoding, because undo_png takes the filter from the
    // type byte of each row.
    if (predictor >= 10 && predictor <= 15 &&
        (*bits == 1 || *bits == 2 || *bits == 4 || *bits == 8 || *bits == 16)) {
        return PredictorParms::png(*colors, *bits, *columns);
    }
    return PredictorParms::unsupported();
}

// The result has exactly filter_count entries on every path, so entry i belongs to filter i.
// Parameters that cannot be matched to the filters become invalid entries, not a failure of the
// call.
std::vector<PredictorParms> stream_decode_parms(const PdfDocument& doc, const Stream& stream,
                                                std::size_t filter_count, bool filter_was_array) {
    const PdfObject* raw = stream.dict.find("DecodeParms");
    if (!raw) return std::vector<PredictorParms>(filter_count, PredictorParms::none());
    const PdfObject* value = resolve_reference(doc, *raw);
    if (!value) return std::vector<PredictorParms>(filter_count, PredictorParms::invalid());
    if (value->is_null()) return std::vector<PredictorParms>(filter_count, PredictorParms::none());

    auto is_predicting = [](const PredictorParms& p) {
        return p.kind == Kind::Tiff || p.kind == Kind::Png || p.kind == Kind::Unsupported;
    };
    if (const Dictionary* dict = value->as_dictionary()) {
        PredictorParms p = read_predictor_parms(doc, *dict);
        // A single dictionary beside a filter array does not say which filter it belongs to, so an
        // actual predictor is refused. A dictionary without a predictor is harmless and is kept
        // for each filter.
        if (filter_was_array && is_predicting(p)) p = PredictorParms::invalid();
        return std::vector<PredictorParms>(filter_count, p);
    }
    if (const Array* array = value->as_array(); array && array->size() == filter_count) {
        std::vector<PredictorParms> result;
        result.reserve(filter_count);
        for (const PdfObject& element : *array) {
            const PdfObject* resolved = resolve_reference(doc, element);
            if (resolved && resolved->as_dictionary()) {
                PredictorParms p = read_predictor_parms(doc, *resolved->as_dictionary());
                // The reverse mismatch, a parameter array beside a plain filter name, is treated
                // the same way.
                if (!filter_was_array && is_predicting(p)) p = PredictorParms::invalid();
                result.push_back(p);
            } else if (resolved && resolved->is_null()) {
                result.push_back(PredictorParms::none());
            } else {
                result.push_back(PredictorParms::invalid());
            }
        }
        return result;
    }
    return std::vector<PredictorParms>(filter_count, PredictorParms::invalid());
}

// Copies at most cap bytes. Cutting turns any status but NotDecoded into Truncated: 10 bytes with
// cap 4 and Complete give 4 bytes and Truncated. A size equal to cap is not a cut.
DecodedStream copy_capped(ByteView bytes, std::uint64_t cap, DecodeStatus status) {
    DecodedStream result;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), cap));
    result.bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    if (bytes.size() > cap)
        result.status =
            status == DecodeStatus::NotDecoded ? DecodeStatus::NotDecoded : DecodeStatus::Truncated;
    else
        result.status = status;
    return result;
}

DecodedStream run_filter_chain_bounded(ByteView stored, std::span<const FilterCode> codes,
                                       std::span<const PredictorParms> parms,
                                       std::span<const StageLimits> limits, bool trim_last_stage) {
    // No cap applies on this path. decode_stream_bounded handles an empty filter list itself,
    // through copy_capped, and does not get here with one.
    if (codes.empty()) return DecodedStream{Bytes(stored.begin(), stored.end()), DecodeStatus::Complete};

    const StageLimits first_limits = limits.empty() ? StageLimits{} : limits[0];
    Bytes current;
    // A failed stage: the stored bytes when it is the first, else what the stage before produced.
    auto failed_stage = [&](std::size_t i) {
        // Uses the limits of stage 0, as the stored bytes stand in for its output.
        if (i == 0) return copy_capped(stored, first_limits.decoded_cap, DecodeStatus::NotDecoded);
        return DecodedStream{std::move(current), DecodeStatus::Truncated};
    };

    for (std::size_t i = 0; i < codes.size(); ++i) {
        // A missing parameter entry counts as Invalid, so a Flate stage without one ends the chain
        // as Truncated; callers need one entry per filter.
        const PredictorParms p = i < parms.size() ? parms[i] : PredictorParms::invalid();
        const StageLimits lim = i < limits.size() ? limits[i] : StageLimits{};
        const bool last = i + 1 == codes.size() && trim_last_stage;
        // From the second stage on, input is a view into current, so current must not be changed
        // until the stage has its own output.
        const ByteView input = i == 0 ? stored : ByteView(current);

        // The ASCII filters ignore p, so even an invalid entry does not stop them.
        if (codes[i] == FilterCode::AsciiHex || codes[i] == FilterCode::Ascii85) {
            auto out = codes[i] == FilterCode::AsciiHex ? decode_ascii_hex_bounded(input, lim.decoded_cap)
                                                        : decode_ascii85_bounded(input, lim.decoded_cap);
            if (!out) return failed_stage(i);
            current = std::move(*out);
            continue;
        }

        // The final stage may inflate past inflate_cap and is then shortened to it without being
        // marked Truncated. With inflate_cap 100 and last_inflate_cap 120, an uncut output of 110
        // bytes becomes 100 and goes on to the predictor.
        const std::uint64_t cap = last ? std::max(lim.inflate_cap, lim.last_inflate_cap) : lim.inflate_cap;
        auto inflated = inflate_bounded(input, cap);
        if (!inflated) return failed_stage(i);
        // A cut output skips its predictor and all later filters, so the returned bytes may still
        // be in predicted form.
        if (inflated->cut) return DecodedStream{std::move(inflated->bytes), DecodeStatus::Truncated};
        Bytes out = std::move(inflated->bytes);
        if (last && out.size() > lim.inflate_cap) out.resize(static_cast<std::size_t>(lim.inflate_cap));

        switch (p.kind) {
        case Kind::None:
            break;
        case Kind::Unsupported:
        case Kind::Invalid:
            // The inflated bytes are returned with the predictor still applied, and later filters
            // do not run.
            return DecodedStream{std::move(out), DecodeStatus::Truncated};
        case Kind::Tiff:
            if (!undo_tiff(out, p.colors, p.columns))
                return DecodedStream{std::move(out), DecodeStatus::Truncated};
            break;
        case Kind::Png: {
            // Passing last as trim drops the partial row that shortening to inflate_cap may have
            // left. On failure out is unchanged, since undo_png writes to a buffer of its own.
            auto predicted = undo_png(out, p, lim.decoded_cap, last);
            if (!predicted) return DecodedStream{std::move(out), DecodeStatus::Truncated};
            out = std::move(*predicted);
            break;
        }
        }
        current = std::move(out); // the previous stage's output is released here
    }
    return DecodedStream{std::move(current), DecodeStatus::Complete};
}

bool stream_has_external_file(const PdfDocument& doc, const Stream& stream) {
    const PdfObject* f = stream.dict.find("F");
    if (!f) return false;
    const PdfObject* resolved = resolve_reference(doc, *f);
    // An F entry that cannot be resolved counts as an external file; only a missing or Null one
    // does not.
    return !resolved || !resolved->is_null();
}

DecodedStream decode_stream_bounded(const PdfDocument& doc, const Stream& stream, std::uint64_t limit) {
    // Only a Complete result becomes ExternalFile, so a truncated or undecoded one keeps the more
    // serious status.
    auto finish = [&](DecodedStream result) {
        if (result.status == DecodeStatus::Complete && stream_has_external_file(doc, stream))
            result.status = DecodeStatus::ExternalFile;
        return result;
    };
    const ByteView stored(stream.content);
    const PdfObject* filter = stream.dict.find("Filter");
    if (!filter) return finish(copy_capped(stored, limit, DecodeStatus::Complete));
    auto codes = stream_filter_codes(doc, *filter);
    if (!codes) return finish(copy_capped(stored, limit, DecodeStatus::NotDecoded));
    if (codes->codes.empty()) return finish(copy_capped(stored, limit, DecodeStatus::Complete));

    // With two or more Flate filters the chain is not run. The stored bytes are inflated once
    // within limit, and the result is Truncated even if that succeeds, because the remaining
    // filters were not applied.
    if (std::count(codes->codes.begin(), codes->codes.end(), FilterCode::Flate) >= 2) {
        auto inflated = inflate_bounded(stored, limit);
        if (!inflated) return finish(copy_capped(stored, limit, DecodeStatus::NotDecoded));
        return finish(DecodedStream{std::move(inflated->bytes), DecodeStatus::Truncated});
    }

    const auto parms = stream_decode_parms(doc, stream, codes->codes.size(), codes->was_array);
    const std::vector<StageLimits> limits(codes->codes.size(), StageLimits{limit, limit, limit});
    // Trimming is off here, so a PNG stage needs input made of whole rows.
    return finish(run_filter_chain_bounded(stored, codes->codes, parms, limits, false));
}

// Joins the streams in order under one shared byte budget. A stream that is missing or undecodable
// marks the result NotDecoded, but the streams after it are still added.
DecodedStream decode_contents_bounded(const PdfDocument& doc, std::span<const ObjectId> ids) {
    DecodedStream result;
    std::uint64_t remaining = kContentsLimit;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        // Null objects count towards this maximum too, since k is the position in ids. The bytes
        // gathered so far are kept.
        if (k == kContentsMaxStreams) {
            result.status = DecodeStatus::NotDecoded;
            break;
        }
        const ObjectId id = ids[k];
        if (auto found = doc.objects.find(id); found != doc.objects.end() && found->second.is_null())
            continue;
        auto object = lookup_object(doc, id);
        const Stream* stream = object ? (*object)->as_stream() : nullptr;
        if (!stream) {
            result.status = DecodeStatus::NotDecoded;
            continue;
        }
        // Each stream may use only what the earlier ones left of the budget.
        DecodedStream part = decode_stream_bounded(doc, *stream, remaining);
        const std::uint64_t n = part.bytes.size();
        result.bytes.insert(result.bytes.end(), part.bytes.begin(), part.bytes.end());
        result.status = combine(result.status, part.status);
        // A stream that exactly fills the budget also stops here, as there is no room left for the
        // separator.
        if (n >= remaining) {
            result.status = result.status == DecodeStatus::NotDecoded ? DecodeStatus::NotDecoded
                                                                      : DecodeStatus::Truncated;
            break;
        }
        // The newline keeps the last token of one stream from running into the first token of the
        // next, as "q" and "Q" would become "qQ".
        result.bytes.push_back('\n');
        // n is below remaining here, so this cannot wrap. It can reach 0, and then the next stream
        // that is found ends the loop.
        remaining -= n + 1;
    }
    return result;
}

} // namespace saprel
