// The filter chain of the loader: /Filter stages in order, the predictor step after FlateDecode and
// LZWDecode, and the LZW stage's charging sink.

#include <limits>

#include "filters/filter_stage.hpp"
#include "filters/flate_stage.hpp"
#include "saprel/filters.hpp"

namespace saprel {
namespace filters {
namespace {

class BudgetSink final : public StageSink {
public:
    explicit BudgetSink(LimitBudget& budget) : budget_(budget) {}
    std::optional<PdfError> charge(std::uint64_t n) override {
        auto charged = account_decoded_bytes(budget_, stage_counter_, n);
        if (!charged) {
            return std::move(charged.error());
        }
        return std::nullopt;
    }

private:
    LimitBudget& budget_;
    std::uint64_t stage_counter_ = 0;
};

} // namespace

PdfResult<Bytes> lzw_stage(std::span<const std::uint8_t> input, bool early_change, LimitBudget& budget) {
    Bytes out;
    BudgetSink sink(budget);
    DecodeOutcome outcome = lzw_decode(input, early_change, out, sink);
    switch (outcome.end) {
    case DecodeEnd::Refused:
        return std::unexpected(std::move(*outcome.refusal));
    case DecodeEnd::Damaged:
        if (budget.settings().strict) {
            return std::unexpected(corrupt_stream_error(kLzwCorrupt));
        }
        return out;
    case DecodeEnd::Complete:
        break;
    }
    return out;
}

} // namespace filters

namespace {

// An Integer parameter, or none (any other kind counts as absent).
std::optional<std::int64_t> int_param(const Dictionary* params, std::string_view key) {
    if (params == nullptr) {
        return std::nullopt;
    }
    const PdfObject* value = params->find(key);
    return value != nullptr ? value->as_integer() : std::nullopt;
}

// /DecodeParms when it is a direct Dictionary (it serves every stage).
const Dictionary* decode_params(const Stream& stream) {
    const PdfObject* value = stream.dict.find("DecodeParms");
    return value != nullptr ? value->as_dictionary() : nullptr;
}

} // namespace

PdfResult<Bytes> apply_png_predictor(std::span<const std::uint8_t> data, std::uint64_t bytes_per_pixel,
                                     std::uint64_t columns) {
    return filters::png_unfilter(data, bytes_per_pixel, columns);
}

PdfResult<Bytes> apply_stream_predictor(Bytes data, const Dictionary* params, LimitBudget& budget) {
    const auto predictor = int_param(params, "Predictor");
    if (!predictor || *predictor < 10 || *predictor > 15) {
        return data;
    }
    const std::int64_t columns = std::max<std::int64_t>(int_param(params, "Columns").value_or(1), 1);
    const std::int64_t colors = std::max<std::int64_t>(int_param(params, "Colors").value_or(1), 1);
    const std::int64_t bits = std::max<std::int64_t>(int_param(params, "BitsPerComponent").value_or(8), 8);

    std::int64_t color_bits = 0;
    std::int64_t row_length = 0;
    bool refused = __builtin_mul_overflow(colors, bits, &color_bits);
    const std::int64_t bytes_per_pixel = color_bits / 8;
    refused = refused || __builtin_mul_overflow(bytes_per_pixel, columns, &row_length);
    // 2 x row > limit, written so that it cannot overflow.
    refused = refused || row_length < 0 ||
              static_cast<std::uint64_t>(row_length) > budget.settings().per_stage_limit / 2;
    if (refused) {
        record_limit_note(budget, kLimitPngRow);
        return std::unexpected(limit_exceeded_error(kLimitPngRow));
    }
    return apply_png_predictor(data, static_cast<std::uint64_t>(bytes_per_pixel),
                               static_cast<std::uint64_t>(columns));
}

PdfResult<Bytes> filters::decode_inflated_flate(const Stream& stream, Bytes inflated,
                                               const LimitBudgetHandle& budget) {
    auto decoded = flate_stage_inflated(std::move(inflated), budget);
    if (!decoded) {
        return decoded;
    }
    return apply_stream_predictor(std::move(*decoded), decode_params(stream), *budget);
}

PdfResult<Bytes> decode_stream_filters(const Stream& stream, const LimitBudgetHandle& budget) {
    const Dictionary* params = decode_params(stream);

    auto names = stream_filters(stream);
    if (!names || names->empty()) {
        return stream.content;
    }

    Bytes current;
    bool first = true;
    for (const std::string& name : *names) {
        const std::span<const std::uint8_t> input =
            first ? std::span<const std::uint8_t>(stream.content) : std::span<const std::uint8_t>(current);
        PdfResult<Bytes> stage = [&]() -> PdfResult<Bytes> {
            if (name == "FlateDecode") {
                auto decoded = filters::flate_stage(input, budget);
                if (!decoded) {
                    return decoded;
                }
                return apply_stream_predictor(std::move(*decoded), params, *budget);
            }
            if (name == "LZWDecode") {
                const auto early = int_param(params, "EarlyChange");
                auto decoded = filters::lzw_stage(input, !(early && *early == 0), *budget);
                if (!decoded) {
                    return decoded;
                }
                return apply_stream_predictor(std::move(*decoded), params, *budget);
            }
            if (name == "ASCII85Decode") {
                return filters::ascii85_stage(input, *budget);
            }
            return std::unexpected(PdfError::Unimplemented{kUnknownFilterFeature});
        }();
        if (!stage) {
            return stage;
        }
        current = std::move(*stage); // releases the previous stage's output
        first = false;
    }
    return current;
}

} // namespace saprel
