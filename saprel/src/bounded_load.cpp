// The bounded load entry and its object-stream size check.

#include "saprel/bounded_load.hpp"
#include "saprel/walks.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "inflated_ahead.hpp"
#include "saprel/char_class.hpp"
#include "saprel/filters.hpp"
#include "saprel/reader.hpp"

namespace saprel {
namespace {

// Process-wide state of the load holding the load lock.
std::mutex bounded_load_lock;
std::atomic<std::uint64_t> object_stream_total{kObjectStreamTotalLimit};
std::mutex observer_lock;
ObjectStreamObserver current_observer;
std::mutex refused_lock;
std::vector<LoadNote> refused_object_streams;

constexpr std::uint64_t stage_limit = kBoundedPerStageLimit;
constexpr std::size_t scratch_size = 64 * 1024;

const std::string kRefusedTooLarge =
    "decodes to more than " + std::to_string(stage_limit) + " bytes at one stage of its filter chain";
constexpr std::string_view kRefusedLzw = "uses LZWDecode, which cannot be size-checked before it is decoded";
constexpr std::string_view kRefusedTotal = "was not decoded: together with the file's other object streams "
                                           "it would exceed the total the load allows";

struct Refusal {
    std::string text;
};

// Decoded data kept for the expansion that follows is at most this large; past it, the data is only
// counted (and inflated again when the stream is expanded).
constexpr std::size_t kKeptInflatedLimit = 4 * 1024 * 1024;

// How many bytes a zlib (or raw deflate) decoder produces from `input`, counted through a fixed scratch
// buffer. A decoder error adds one whole scratch buffer. Refused past the stage limit. With `kept`, the
// bytes produced are also collected there while they fit kKeptInflatedLimit; `kept` is left empty unless
// the decoder reached the end of the data without an error.
std::expected<std::uint64_t, Refusal> count_inflated(std::span<const std::uint8_t> input, bool raw,
                                                     bool& ended_in_error, Bytes* kept = nullptr) {
    ended_in_error = false;
    struct DropUnlessDone {
        Bytes*& kept;
        bool done = false;
        ~DropUnlessDone() {
            if (kept != nullptr && !done) Bytes().swap(*kept);
        }
    } keeping{kept};
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, raw ? -MAX_WBITS : MAX_WBITS) != Z_OK) {
        ended_in_error = true;
        return scratch_size;
    }
    std::vector<std::uint8_t> scratch(scratch_size);
    std::uint64_t count = 0;
    std::size_t fed = 0;
    for (;;) {
        if (z.avail_in == 0 && fed < input.size()) {
            const std::size_t step = std::min<std::size_t>(input.size() - fed, 1u << 30);
            z.next_in = const_cast<Bytef*>(input.data() + fed);
            z.avail_in = static_cast<uInt>(step);
            fed += step;
        }
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = scratch.size() - z.avail_out;
        count += produced;
        if (kept != nullptr) {
            if (kept->size() + produced <= kKeptInflatedLimit) {
                kept->insert(kept->end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(produced));
            } else {
                Bytes().swap(*kept);
                kept = nullptr;
            }
        }
        if (count > stage_limit) {
            inflateEnd(&z);
            return std::unexpected(Refusal{kRefusedTooLarge});
        }
        if (rc == Z_STREAM_END) {
            break;
        }
        if (rc != Z_OK) {
            ended_in_error = true;
            count += scratch_size;
            break;
        }
    }
    inflateEnd(&z);
    if (count > stage_limit) {
        return std::unexpected(Refusal{kRefusedTooLarge});
    }
    keeping.done = !ended_in_error;
    return count;
}

std::optional<std::int64_t> int_param(const Dictionary* params, std::string_view key) {
    if (params == nullptr) {
        return std::nullopt;
    }
    const PdfObject* value = params->find(key);
    return value != nullptr ? value->as_integer() : std::nullopt;
}

// Twice the PNG row length a /Predictor 10-15 may need, or a refusal; 0 without a PNG predictor.
std::expected<std::uint64_t, Refusal> predictor_allowance(const Dictionary* params) {
    const auto predictor = int_param(params, "Predictor");
    if (!predictor || *predictor < 10 || *predictor > 15) {
        return 0;
    }
    const std::int64_t columns = std::max<std::int64_t>(int_param(params, "Columns").value_or(1), 1);
    const std::int64_t colors = std::max<std::int64_t>(int_param(params, "Colors").value_or(1), 1);
    const std::int64_t bits = std::max<std::int64_t>(int_param(params, "BitsPerComponent").value_or(8), 8);
    std::int64_t color_bits = 0;
    std::int64_t row = 0;
    if (__builtin_mul_overflow(colors, bits, &color_bits) ||
        __builtin_mul_overflow(color_bits / 8, columns, &row) || row < 0 ||
        static_cast<std::uint64_t>(row) > stage_limit / 2) {
        return std::unexpected(Refusal{kRefusedTooLarge});
    }
    return static_cast<std::uint64_t>(row) * 2;
}

// Bytes an ASCII85 stage produces, from its characters alone.
std::expected<std::uint64_t, Refusal> count_ascii85(std::span<const std::uint8_t> input) {
    if (input.size() > 1 && input[input.size() - 2] == '~' && input[input.size() - 1] == '>') {
        input = input.first(input.size() - 2);
    }
    std::uint64_t count = 0;
    std::uint64_t digits = 0;
    for (const std::uint8_t b : input) {
        if (is_pdf_white_space(b)) {
            continue;
        }
        if (b == 'z') {
            count += 4;
        } else if (b >= '!' && b <= 'u') {
            if (++digits == 5) {
                count += 4;
                digits = 0;
            }
        } else {
            break;
        }
        if (count > stage_limit) {
            return std::unexpected(Refusal{kRefusedTooLarge});
        }
    }
    if (digits > 0) {
        count += digits - 1;
    }
    if (count > stage_limit) {
        return std::unexpected(Refusal{kRefusedTooLarge});
    }
    return count;
}

// The size estimate E of an object stream's decoded data, or the refusal. For a stream whose one filter
// is FlateDecode, `inflated` receives the decoded data when the count could keep it (see count_inflated).
std::expected<std::uint64_t, Refusal> estimate_object_stream(const Stream& stream, Bytes& inflated) {
    auto filters = stream_filters(stream);
    if (!filters) {
        return 0;
    }
    const PdfObject* params_value = stream.dict.find("DecodeParms");
    const Dictionary* params = params_value != nullptr ? params_value->as_dictionary() : nullptr;

    Bytes intermediate;
    std::span<const std::uint8_t> input(stream.content);
    std::uint64_t estimate = 0;
    for (std::size_t i = 0; i < filters->size(); ++i) {
        const std::string& name = (*filters)[i];
        if (name == "FlateDecode") {
            estimate = 0;
            if (!input.empty()) {
                bool zlib_error = false;
                auto zlib = count_inflated(input, false, zlib_error, filters->size() == 1 ? &inflated : nullptr);
                if (!zlib) {
                    return std::unexpected(std::move(zlib.error()));
                }
                estimate = *zlib;
                if (zlib_error && input.size() >= 3) {
                    bool raw_error = false;
                    auto raw = count_inflated(input.subspan(2), true, raw_error);
                    if (!raw) {
                        return std::unexpected(std::move(raw.error()));
                    }
                    estimate = std::max(estimate, *raw);
                }
            }
            auto allowance = predictor_allowance(params);
            if (!allowance) {
                return std::unexpected(std::move(allowance.error()));
            }
            if (estimate > UINT64_MAX - *allowance) {
                return std::unexpected(Refusal{kRefusedTooLarge});
            }
            estimate += *allowance;
        } else if (name == "ASCII85Decode") {
            auto count = count_ascii85(input);
            if (!count) {
                return std::unexpected(std::move(count.error()));
            }
            estimate = *count;
        } else if (name == "LZWDecode") {
            return std::unexpected(Refusal{std::string(kRefusedLzw)});
        } else {
            return 0;
        }

        if (i + 1 < filters->size()) {
            // Decode this stage for real (not charged to the load) to estimate the next one.
            Stream stage;
            dict_set_name(stage.dict, "Filter", name);
            if (params != nullptr) {
                dict_set(stage.dict, "DecodeParms", PdfObject(*params));
            }
            dict_set_integer(stage.dict, "Length", static_cast<std::int64_t>(input.size()));
            stage.content.assign(input.begin(), input.end());
            auto decoded = decode_stream_filters(stage, new_limit_budget(LimitSettings{}));
            if (!decoded) {
                return 0;
            }
            intermediate = std::move(*decoded);
            input = intermediate;
        }
    }
    return estimate;
}

bool admit(std::uint64_t estimate) {
    std::uint64_t remaining = object_stream_total.load();
    while (remaining >= estimate) {
        if (object_stream_total.compare_exchange_weak(remaining, remaining - estimate)) {
            return true;
        }
    }
    return false;
}

bool is_object_stream(const Stream& stream) {
    const PdfObject* type = stream.dict.find("Type");
    return type != nullptr && type->as_name() == std::optional<std::string_view>("ObjStm");
}

// The check of one directly parsed object: an object stream that is refused becomes Null.
void vet_object_stream(ObjectId id, PdfObject& object) {
    const Stream* stream = object.as_stream();
    if (stream == nullptr || !is_object_stream(*stream)) {
        return;
    }
    const auto [number, generation] = id;
    ObjectStreamObserver observer;
    {
        std::lock_guard lock(observer_lock);
        observer = current_observer;
    }
    if (observer) {
        observer(number, generation, *stream);
    }

    std::optional<std::string> refusal;
    Bytes inflated;
    if (auto estimate = estimate_object_stream(*stream, inflated)) {
        if (!admit(*estimate)) {
            refusal = std::string(kRefusedTotal);
        } else if (!inflated.empty()) {
            // The expansion right after this check parses the members from this data instead of
            // inflating the stream a second time.
            detail::keep_inflated_ahead(*stream, std::move(inflated));
        }
    } else {
        refusal = std::move(estimate.error().text);
    }
    if (refusal) {
        {
            std::lock_guard lock(refused_lock);
            refused_object_streams.push_back(LoadNote{id, std::move(*refusal)});
        }
        object = PdfObject();
    }
}

} // namespace

std::optional<std::pair<ObjectId, PdfObject>>
expand_object_streams(std::uint32_t number, std::uint16_t generation, PdfObject& object) {
    const ObjectId id{number, generation};
    if (!object.is(ObjectKind::Stream)) {
        return std::make_pair(id, object);
    }
    vet_object_stream(id, object);
    return std::make_pair(id, PdfObject());
}

PdfError refused_object_streams_error(std::span<const LoadNote> notes,
                                      const std::optional<PdfError>& load_error) {
    std::string text = "refused to inflate an object stream: ";
    const std::size_t shown = std::min<std::size_t>(notes.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            text += "; ";
        }
        const LoadNote& note = notes[i];
        if (note.id != ObjectId{0, 0}) {
            text += "object " + std::to_string(note.id.number) + " ";
        }
        text += note.text;
    }
    if (notes.size() > 3) {
        text += " (and " + std::to_string(notes.size() - 3) + " more)";
    }
    if (load_error) {
        text += " (the file also failed to load: " + load_error->message() + ")";
    }
    return PdfError::InvalidObjectStream{std::move(text)};
}

namespace {

LoadReport load_bounded(ByteView bytes, ObjectStreamObserver observer, bool borrow_input) {
    std::lock_guard load_lock(bounded_load_lock);
    object_stream_total.exchange(kObjectStreamTotalLimit);
    {
        std::lock_guard lock(refused_lock);
        refused_object_streams.clear();
    }
    {
        std::lock_guard lock(observer_lock);
        current_observer = std::move(observer);
    }
    LimitBudgetHandle budget = new_limit_budget(
        LimitSettings{kBoundedPerStageLimit, kBoundedDecodedTotalLimit, kBoundedObjectTotalLimit, true});

    LoadOptions options;
    // The check as a vetter rather than as the filter: object-stream members then go on untouched
    // instead of being answered as copies.
    options.vet = vet_object_stream;
    options.limits = budget;
    options.strict_header = false;
    options.on_demand = true;
    options.borrow_input = borrow_input;
    PdfResult<PdfDocument> result = load_document(bytes, std::move(options));
    // Pages written directly inside /Kids get an identity of their own, so every walk by object number
    // reads them.
    if (result) adopt_direct_page_nodes(*result);

    std::vector<LoadNote> notes;
    {
        std::lock_guard lock(observer_lock);
        current_observer = nullptr;
    }
    {
        std::lock_guard lock(refused_lock);
        notes.swap(refused_object_streams);
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const LoadNote& a, const LoadNote& b) { return a.id < b.id; });

    std::vector<std::string> limit_notes = budget->notes();
    if (limit_notes.empty() && !result) {
        const auto* decompress = result.error().get<PdfError::Decompress>();
        if (decompress != nullptr && decompress->error.kind == DecompressError::Kind::LimitExceeded) {
            limit_notes.push_back(result.error().message());
        }
    }
    for (const std::string& note : limit_notes) {
        notes.push_back(LoadNote{ObjectId{0, 0}, "the PDF library stopped reading: " + note});
    }
    budget.reset();
    return LoadReport{std::move(result), std::move(notes)};
}

PdfResult<PdfDocument> document_or_notes(LoadReport report) {
    if (report.notes.empty()) {
        return std::move(report.result);
    }
    std::optional<PdfError> load_error;
    if (!report.result) {
        load_error = std::move(report.result.error());
    }
    return std::unexpected(refused_object_streams_error(report.notes, load_error));
}

} // namespace

LoadReport load_with_diagnostics(ByteView bytes, ObjectStreamObserver observer) {
    return load_bounded(bytes, std::move(observer), false);
}

PdfResult<PdfDocument> load_pdf_bounded(ByteView bytes) {
    return document_or_notes(load_bounded(bytes, {}, false));
}

PdfResult<PdfDocument> load_pdf_bounded_in_place(ByteView bytes) {
    return document_or_notes(load_bounded(bytes, {}, true));
}

} // namespace saprel
