/*
 * Searches the earlier saved states of a PDF for PII. scan_prior_revisions splits the bytes at
 * end-of-file markers and walks from the second-newest revision back to the oldest. For each it
 * scans the pages of the document as it then stood, then the objects defined in that revision's
 * own bytes; objects that differ from the final document are walked recursively, and their streams
 * decoded and searched. All searches share one seen set and one findings list. Anything that could
 * not be read or trusted sets an incomplete flag, which puts the revision's index on the unscanned
 * list while its findings are kept.
 */
#include "redaction_core/detect/prior_scan/prior_revision_scan.hpp"

#include "redaction_core/content/ext_gstate_font.hpp"
#include "redaction_core/detect/document_readers.hpp"
#include "redaction_core/detect/haystack.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/page_scan.hpp"
#include "redaction_core/detect/prior_scan/raw_revision.hpp"
#include "redaction_core/detect/prior_scan/stream_strings.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/inflate/filter_shape.hpp"
#include "redaction_core/pdf_value.hpp"

#include "base/utf.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/content_check.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/walks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace redaction_core::detect {

namespace {

using kivora_base::JsonValue;
using saprel::ObjectId;
using saprel::PdfObject;
using IdSet = std::unordered_set<ObjectId, saprel::ObjectIdHash>;

// Compared with the start of load_error_text, so the two wordings have to stay identical for the
// refusal to be recognised.
constexpr std::string_view kRefusedPrefix = "refused to inflate an object stream: ";
// Bounds a chain of references, so one that leads back to itself still ends.
constexpr std::uint64_t kMaxJsonReferenceSteps = 8;

std::string_view as_view(const saprel::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::optional<std::string_view> type_name(const saprel::PdfDocument& doc, const saprel::Dictionary& dict) {
    return saprel::dict_get_name(doc, dict.find("Type"));
}

// One object of a revision to scan.
struct RevisionObject {
    PdfObject object;
    // Strings read straight from a member's raw bytes. They are searched in addition to the parsed
    // object, which may not hold all of them.
    std::vector<std::string> strings;
    ObjectId id;
    // The member's bytes did not scan as a well-formed value, so being equal to the final object
    // does not prove that everything in it was seen.
    bool unparsed = false;
};

// Only the dictionary and the content count; any other state of a stream object does not make two
// streams differ.
bool streams_equal(const saprel::Stream& a, const saprel::Stream& b) {
    return a.dict == b.dict && a.content == b.content;
}

bool objects_equal(const PdfObject& a, const PdfObject& b) {
    if (a.as_stream() != nullptr && b.as_stream() != nullptr) {
        return streams_equal(*a.as_stream(), *b.as_stream());
    }
    return a == b;
}

// The page scan covered everything: nothing unread, no untrusted glyphs, no image-only page.
bool page_scan_complete(const PageScan& scan) {
    if (!scan.unscanned_pages.empty() || scan.unmapped_text || scan.unverified_fonts) {
        return false;
    }
    // An image page passes only with a recorded text count of at least 100. At 99, or with no
    // entry, the page counts as unread.
    for (std::uint64_t page : scan.raster_pages) {
        auto it = scan.raster_page_text.find(page);
        if (it == scan.raster_page_text.end() || it->second < 100) {
            return false;
        }
    }
    return true;
}

// The members of a hidden object stream, each read back from its own bytes.
std::vector<RevisionObject> expand_object_stream(const saprel::Stream& stream,
                                                 const saprel::PdfDocument& layer_doc, bool& incomplete) {
    // A failure discards all members, including those already read, so the caller gets either the
    // full list or an empty one with the flag set.
    auto fail = [&]() {
        incomplete = true;
        return std::vector<RevisionObject>{};
    };
    saprel::DecodedStream decoded = saprel::decode_stream_bounded(layer_doc, stream, kPriorStreamDecodeLimit);
    if (decoded.status != saprel::DecodeStatus::Complete) {
        return fail();
    }
    const std::string_view d = as_view(decoded.bytes);
    // Follows a reference if there is one and rejects negative values, which makes the cast to
    // unsigned exact.
    auto integer = [&](std::string_view key) -> std::optional<std::uint64_t> {
        const PdfObject* v = stream.dict.find(key);
        const PdfObject* r = v != nullptr ? saprel::resolve_reference(layer_doc, *v) : nullptr;
        auto i = r != nullptr ? r->as_integer() : std::nullopt;
        if (!i || *i < 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(*i);
    };
    const std::optional<std::uint64_t> n = integer("N");
    const std::optional<std::uint64_t> first = integer("First");
    // The bound on First has to come before the substr and the subtractions from d.size() further
    // down.
    if (!n || !first || *first > d.size()) {
        return fail();
    }
    std::optional<std::vector<std::uint64_t>> numbers = parse_whitespace_u64s(d.substr(0, *first));
    // The header holds one number and one offset per member, so N = 2 needs four values. Five
    // would also halve to 2, hence the parity test. Halving the size avoids doubling an N that
    // might overflow.
    if (!numbers || numbers->size() / 2 != *n || numbers->size() % 2 != 0) {
        return fail();
    }
    const std::uint64_t count = *n;
    for (std::uint64_t i = 0; i < count; ++i) {
        if ((*numbers)[2 * i] > UINT32_MAX) {
            return fail();
        }
        // Offsets must strictly increase, which gives each member a non-empty slice and keeps "to
        // - from" from wrapping.
        if (i > 0 && (*numbers)[2 * i + 1] <= (*numbers)[2 * i - 1]) {
            return fail();
        }
    }
    // With increasing offsets, checking the last one bounds them all.
    if (count > 0 && (*numbers)[2 * count - 1] >= d.size() - *first) {
        return fail();
    }

    // Each member is wrapped as an object of its own so that the header and layer code for
    // revisions can load it. With First = 10, pairs "5 0 7 12" and 30 decoded bytes, member 5 is
    // bytes 10..22 and member 7 is 22..30.
    std::string synthetic;
    std::vector<std::uint64_t> header_starts;
    std::vector<std::string_view> member_bytes;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t from = *first + (*numbers)[2 * i + 1];
        const std::uint64_t to = i + 1 < count ? *first + (*numbers)[2 * i + 3] : d.size();
        // Recorded in ascending order, which the binary search below depends on. It ties a found
        // header back to its member.
        header_starts.push_back(synthetic.size());
        member_bytes.push_back(d.substr(from, to - from));
        synthetic += fmt::format("{} 0 obj\n", (*numbers)[2 * i]);
        synthetic += d.substr(from, to - from);
        synthetic += "\nendobj\n";
    }

    const std::vector<ObjectHeader> headers = find_object_headers(synthetic);
    const std::vector<HeaderLayer> layers = split_header_layers(headers);
    if (layers.size() > kMaxHeaderLayers) {
        return fail();
    }
    // Filled by member index, not in layer order, so the result follows the stream's header;
    // produced records which slots were really filled.
    std::vector<RevisionObject> members(count);
    std::vector<bool> produced(count, false);
    for (const HeaderLayer& layer : layers) {
        const RebuiltLayer rebuilt = rebuild_revision_layer(synthetic, layer);
        auto loaded = load_revision_layer(rebuilt);
        if (!loaded) {
            return fail();
        }
        for (const ObjectHeader& h : layer) {
            auto it = std::lower_bound(header_starts.begin(), header_starts.end(), h.start);
            if (it == header_starts.end() || *it != h.start) {
                continue; // a header inside a member's own bytes
            }
            const std::size_t i = static_cast<std::size_t>(it - header_starts.begin());
            auto object = saprel::lookup_object(*loaded, ObjectId{h.number, h.generation});
            // PDF does not allow a stream inside an object stream, so finding one means the bytes
            // were not split as intended.
            if (!object || (*object)->as_stream() != nullptr) {
                return fail();
            }
            const std::string_view m = member_bytes[i];
            RevisionObject member;
            member.id = ObjectId{h.number, h.generation};
            const bool complete = extract_pdf_strings(m, member.strings);
            const std::size_t at = pdf_value::skip_pdf_whitespace(m, 0);
            const pdf_value::PdfValueScan value =
                at < m.size() ? pdf_value::skip_pdf_value(m, at) : pdf_value::PdfValueScan{};
            std::vector<std::string> trailing;
            // The raw strings still get searched. The flag is set at once only if extracting them
            // failed too; otherwise unparsed leaves the decision to object_pass.
            if (value.kind == pdf_value::PdfValueScan::Kind::Malformed) {
                member.unparsed = true;
                if (!complete) {
                    incomplete = true;
                }
            } else if (const std::size_t rest = pdf_value::skip_pdf_whitespace(m, value.position);
                       rest < m.size()) {
                if (!extract_pdf_strings(m.substr(rest), trailing)) {
                    incomplete = true;
                }
            }
            // Strings found behind the first value are packed with it into an array. The member
            // then no longer compares equal to a final object that holds only that value, so the
            // extra text is searched and not skipped.
            if (trailing.empty()) {
                member.object = **object;
            } else {
                saprel::Array array;
                array.push_back(**object);
                for (std::string& s : trailing) {
                    array.push_back(PdfObject::string(s));
                }
                member.object = PdfObject(std::move(array));
            }
            members[i] = std::move(member);
            produced[i] = true;
        }
    }
    // A member without a header at its recorded position was never loaded, and a default object in
    // its place would hide the gap.
    if (std::find(produced.begin(), produced.end(), false) != produced.end()) {
        return fail();
    }
    return members;
}

// The content streams of the prefix document's pages.
IdSet page_content_set(const saprel::PdfDocument& doc) {
    IdSet out;
    for (ObjectId page : saprel::page_ids_with_fallback(doc).ids) {
        auto dict = saprel::lookup_dictionary(doc, page);
        if (!dict) {
            continue;
        }
        const PdfObject* contents = (*dict)->find("Contents");
        if (contents == nullptr) {
            continue;
        }
        if (auto id = contents->as_reference()) {
            // Contents may refer to one stream or to an array of streams. The reference itself
            // goes in either way, and the array's elements are added when it resolves to one.
            out.insert(*id);
            const PdfObject* r = saprel::resolve_reference(doc, *contents);
            if (r != nullptr && r->as_array() != nullptr) {
                for (ObjectId e : reference_ids(*r->as_array())) {
                    out.insert(e);
                }
            }
        } else if (const saprel::Array* a = contents->as_array()) {
            for (ObjectId e : reference_ids(*a)) {
                out.insert(e);
            }
        }
    }
    return out;
}

// The state of one revision's scan. The patterns, seen set, findings and freed numbers are
// borrowed from the caller and carry over between revisions, while incomplete starts afresh for
// each.
struct RevisionState {
    const PiiPatternSet* patterns = nullptr;
    PiiSeenSet* seen = nullptr;
    std::vector<PiiFinding>* findings = nullptr;
    const saprel::PdfDocument* final_doc = nullptr;
    const std::unordered_set<std::uint32_t>* freed = nullptr;
    bool incomplete = false;
};

// Every object the revision's bytes define, compared with the final document and searched when it differs.
void object_pass(std::string_view revision, const std::vector<ObjectHeader>& headers,
                 const saprel::PdfDocument* prefix, RevisionState& st) {
    // Without a prefix document no page scan took place, so the set stays empty and no stream is
    // excused from the text walk.
    const IdSet contents = prefix != nullptr ? page_content_set(*prefix) : IdSet{};
    const std::vector<HeaderLayer> layers = split_header_layers(headers);

    // LoadedLayer keeps raw pointers to these parts. Holding them by unique_ptr keeps their
    // addresses fixed when the vector grows, and held has to outlive loaded.
    struct Held {
        std::unique_ptr<RebuiltLayer> rebuilt;
        std::unique_ptr<saprel::PdfDocument> doc;
        std::unique_ptr<RepairedObjects> repaired;
    };
    std::vector<Held> held;
    std::vector<LoadedLayer> loaded;
    // Maps a layer's index to its place in loaded, because a layer that fails leaves a gap: if
    // layer 0 fails, layer 1 sits at position 0.
    std::map<std::uint64_t, std::size_t> by_index;
    // The document handed to the length repair: the one as it stood at this revision if it loaded,
    // otherwise the final one. It is null when neither did.
    const saprel::PdfDocument* length_doc = prefix != nullptr ? prefix : st.final_doc;
    for (std::uint64_t i = 0; i < layers.size(); ++i) {
        auto rebuilt = std::make_unique<RebuiltLayer>(rebuild_revision_layer(revision, layers[i]));
        auto doc = load_revision_layer(*rebuilt);
        if (!doc) {
            st.incomplete = true;
            continue;
        }
        Held h{std::move(rebuilt), std::make_unique<saprel::PdfDocument>(std::move(*doc)), nullptr};
        LengthRepair repair = repair_indirect_length(*h.rebuilt, *h.doc, layers[i], length_doc);
        if (!repair.all_succeeded) {
            st.incomplete = true;
        }
        h.repaired = std::make_unique<RepairedObjects>(std::move(repair.repaired));
        by_index[i] = loaded.size();
        loaded.push_back(LoadedLayer{i, &layers[i], h.rebuilt.get(), h.doc.get(), h.repaired.get()});
        held.push_back(std::move(h));
    }
    const LayerSpans spans = layer_spans(loaded);
    if (!spans.uncovered.empty()) {
        st.incomplete = true;
    }

    for (const ObjectSpan& span : spans.kept) {
        auto it = by_index.find(span.layer);
        if (it == by_index.end()) {
            continue;
        }
        const LoadedLayer& layer = loaded[it->second];
        const PdfObject* object = layer_object(layer, span.id);
        if (object == nullptr) {
            continue;
        }
        std::vector<RevisionObject> objects;
        // The container goes first and its members follow, so if expansion fails the container
        // itself is still scanned.
        objects.push_back(RevisionObject{*object, {}, span.id, false});
        const saprel::Stream* stream = object->as_stream();
        if (stream != nullptr && type_name(*layer.document, stream->dict) == "KivoraObjStm") {
            std::vector<RevisionObject> members =
                expand_object_stream(*stream, *layer.document, st.incomplete);
            std::move(members.begin(), members.end(), std::back_inserter(objects));
        }
        // A number that a later revision freed, be it the container's or the object's own, rules
        // out the shortcut below, and the object is scanned even if the final document has an
        // equal one.
        const bool container_freed = st.freed->contains(span.id.number);
        // References have to be resolved as they stood in this revision; the layer's own document
        // stands in when the prefix did not load.
        const saprel::PdfDocument& resolution = prefix != nullptr ? *prefix : *layer.document;
        for (const RevisionObject& ro : objects) {
            if (!container_freed && st.final_doc != nullptr && !st.freed->contains(ro.id.number)) {
                auto current = saprel::lookup_object(*st.final_doc, ro.id);
                // An equal object is still part of the final document, so it is not old content
                // and is skipped. If its bytes were malformed, equality proves less and the
                // revision is marked.
                if (current && objects_equal(**current, ro.object)) {
                    if (ro.unparsed) {
                        st.incomplete = true;
                    }
                    continue;
                }
            }
            RevisionScanContext context{&resolution, &contents,      st.patterns, st.seen,
                                        st.findings, &st.incomplete, ro.id};
            scan_revision_object(context, ro.object, 0);
            for (const std::string& s : ro.strings) {
                search_pdf_string(context, s);
            }
        }
    }
}

void scan_text_stream(const RevisionScanContext& context, const saprel::Stream& stream,
                      std::string_view decoded) {
    // A stream that will not lex is judged by its bytes. At 70 percent printable it was probably
    // text, so the revision is marked: 7 of 10 gives 700 >= 700, while 6 of 10 passes as binary
    // data.
    auto lexed = saprel::lex_content_stream(decoded);
    if (!lexed) {
        std::uint64_t printable = 0;
        for (unsigned char c : decoded) {
            if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E)) {
                ++printable;
            }
        }
        if (printable * 100 >= decoded.size() * 70) {
            *context.incomplete = true;
        }
        return;
    }
    const PdfObject* res_value = stream.dict.find("Resources");
    std::optional<saprel::Dictionary> resources = as_dictionary(
        res_value != nullptr ? saprel::resolve_reference(*context.document, *res_value) : nullptr);
    // Without resources there are no fonts to turn character codes into text, so the walk cannot
    // be made.
    if (!resources) {
        *context.incomplete = true;
        return;
    }
    const LoadedFonts fonts = load_resource_fonts(*context.document, *resources);
    if (fonts.unresolved) {
        *context.incomplete = true;
    }
    for (const auto& [name, font] : fonts.fonts) {
        if (font->encoding_untrusted) {
            *context.incomplete = true;
        }
    }
    // A font can also be set through a graphics state, so these are gathered ahead of the walk,
    // which needs them next to the resource fonts.
    const content::ExtGStateFontSelection gs_fonts =
        content::select_ext_gstate_fonts(*context.document, &*resources, lexed->operations);
    if (gs_fonts.unread) {
        *context.incomplete = true;
    }
    DefaultTextWalk walk = walk_text_default(lexed->operations, fonts.fonts, gs_fonts.fonts);
    for (const content::TextShow& show : walk.shows) {
        for (const content::Glyph& glyph : show.glyphs) {
            // A glyph that was shown but has no mapping leaves a hole in the text, and a value
            // running across it could go unmatched.
            if (const content::ShownGlyph* shown = glyph.shown(); shown != nullptr && shown->unmapped) {
                *context.incomplete = true;
            }
        }
    }
    if (walk.incomplete) {
        *context.incomplete = true;
    }
    // The flags above do not stop the search; whatever text was recovered is still matched.
    const Haystack haystack = flatten_page(walk.shows);
    if (!collect_pii_findings(haystack.text, "prior-revision", *context.patterns, *context.seen,
                              *context.findings)) {
        *context.incomplete = true;
    }
}

void scan_stream(const RevisionScanContext& context, const saprel::Stream& stream) {
    const saprel::PdfDocument& doc = *context.document;
    const std::optional<std::string_view> type = type_name(doc, stream.dict);
    // A cross-reference stream holds object offsets, not document text. Its dictionary values were
    // already visited by scan_revision_object.
    if (type == "XRef") {
        return;
    }
    // The filter test works on JSON values, so the dictionary is converted and references are
    // resolved through the same document. A positive result marks the revision, but decoding goes
    // on.
    const JsonValue shape = pdf_object_json_shape(PdfObject(stream.dict));
    const inflate::JsonResolver resolve = [&](const JsonValue& v) { return resolve_json_reference(doc, v); };
    if (inflate::json_filter_chain_test(
            shape, resolve, inflate::filter_allows_predictor,
            [&](const JsonValue& v) { return inflate::json_parms_declare_predictor(v, resolve); })) {
        *context.incomplete = true;
    }
    // The members of such a stream are expanded and scanned in object_pass. The return stands
    // after the filter test so that the test still applies to the container.
    if (type == "KivoraObjStm") {
        return;
    }
    saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, stream, kPriorStreamDecodeLimit);
    const bool complete = decoded.status == saprel::DecodeStatus::Complete;
    const bool image = is_image_codec_filter(doc, stream.dict);
    const std::string_view data = as_view(decoded.bytes);
    // Bytes decoded before a stop are still searched below. An image stream is exempt, as its
    // codec data is not expected to decode to text here.
    if (!complete && !image) {
        *context.incomplete = true;
    }
    if (!image) {
        search_raw_text(context, data);
        // Reads the data as big-endian UTF-16 from both byte offsets, since text may begin at an
        // odd one. Bytes 00 34 00 31 give "41" at offset 0; one stray byte in front moves that to
        // offset 1. The size test keeps the subtraction from wrapping on empty data.
        for (std::size_t align = 0; align < 2 && align < data.size(); ++align) {
            std::u16string units;
            units.reserve((data.size() - align) / 2);
            // Only full pairs are read, so an odd last byte is dropped.
            for (std::size_t i = align; i + 1 < data.size(); i += 2) {
                units.push_back(static_cast<char16_t>((static_cast<unsigned char>(data[i]) << 8) |
                                                      static_cast<unsigned char>(data[i + 1])));
            }
            search_raw_text(context, kivora_base::utf16_to_utf8_lossy(units));
        }
    }
    // Strings written with escapes or in hexadecimal do not show their text in the raw bytes, so
    // they are extracted and searched separately.
    std::vector<std::string> strings;
    extract_pdf_strings(data, strings);
    for (const std::string& s : strings) {
        search_pdf_string(context, s);
    }
    // Streams used as page content were covered by the page scan of the prefix, so only others,
    // such as forms, are walked here. Partial data is left out because a cut stream would not lex
    // reliably.
    if (complete && looks_like_text_stream(data) && !context.page_contents->contains(context.id)) {
        scan_text_stream(context, stream, data);
    }
}

} // namespace

// A cheap test that spares the regex work on bytes with neither a digit nor '@'. A new pattern
// that can match without either needs this condition widened first.
void search_raw_text(const RevisionScanContext& context, std::string_view bytes) {
    const bool candidate =
        std::any_of(bytes.begin(), bytes.end(), [](char c) { return c == '@' || (c >= '0' && c <= '9'); });
    if (!candidate) {
        return;
    }
    if (!collect_pii_findings(bytes, "prior-revision", *context.patterns, *context.seen, *context.findings)) {
        // A search stopped by its resource limit leaves these bytes unproven.
        *context.incomplete = true;
    }
}

// PDF text strings may be in UTF-16 or another encoding, so they are decoded before the search.
void search_pdf_string(const RevisionScanContext& context, std::string_view bytes) {
    search_raw_text(context, decode_text_string(bytes));
}

// Visits strings, arrays, dictionaries and streams. References are not followed, so a cycle
// between objects cannot cause endless recursion; the depth limit deals with deep direct nesting.
// An object exactly at the limit is still read.
void scan_revision_object(const RevisionScanContext& context, const PdfObject& object, std::uint64_t depth) {
    if (depth > kMaxRevisionObjectDepth) {
        *context.incomplete = true;
        return;
    }
    if (const saprel::PdfString* s = object.as_string()) {
        search_pdf_string(context, s->bytes);
    } else if (const saprel::Array* a = object.as_array()) {
        for (const PdfObject& e : *a) {
            scan_revision_object(context, e, depth + 1);
        }
    } else if (const saprel::Dictionary* d = object.as_dictionary()) {
        for (const auto& [key, value] : d->entries()) {
            scan_revision_object(context, value, depth + 1);
        }
    } else if (const saprel::Stream* st = object.as_stream()) {
        // The dictionary values are searched before scan_stream, which may return early and does
        // not visit them itself.
        for (const auto& [key, value] : st->dict.entries()) {
            scan_revision_object(context, value, depth + 1);
        }
        scan_stream(context, *st);
    }
}

// Beyond the depth limit a value becomes null. Strings and streams also end as null through the
// default case, so a PDF string reading "12 0 R" cannot pass for a reference later.
JsonValue pdf_object_json_shape(const PdfObject& object, std::size_t depth) {
    if (depth >= kMaxJsonShapeDepth) {
        return JsonValue();
    }
    switch (object.kind()) {
    case saprel::ObjectKind::Boolean:
        return JsonValue(*object.as_bool());
    case saprel::ObjectKind::Integer:
        return JsonValue(static_cast<std::int64_t>(*object.as_integer()));
    case saprel::ObjectKind::Real: {
        const float f = *object.as_real();
        // JSON has no infinity or NaN, so these become null.
        return std::isfinite(f) ? JsonValue(static_cast<double>(f)) : JsonValue();
    }
    case saprel::ObjectKind::Name:
        // The slash is kept in front of names, and of keys below, so that a name stays distinct
        // from reference text.
        return JsonValue("/" + kivora_base::utf8_lossy(*object.as_name()));
    case saprel::ObjectKind::Reference: {
        const ObjectId id = *object.as_reference();
        // resolve_json_reference parses exactly this form, so the two have to change together.
        return JsonValue(fmt::format("{} {} R", id.number, id.generation));
    }
    case saprel::ObjectKind::Array: {
        JsonValue out = JsonValue::array();
        for (const PdfObject& e : *object.as_array()) {
            out.push_back(pdf_object_json_shape(e, depth + 1));
        }
        return out;
    }
    case saprel::ObjectKind::Dictionary: {
        JsonValue out = JsonValue::object();
        for (const auto& [key, value] : object.as_dictionary()->entries()) {
            out.add_member("/" + kivora_base::utf8_lossy(key), pdf_object_json_shape(value, depth + 1));
        }
        return out;
    }
    default:
        return JsonValue();
    }
}

// Follows reference text until something else turns up. In "12 0 R" the spaces are at 2 and 4, so
// the number is 12 and the generation 0. Malformed text or a missing object gives null; after
// eight lookups the value is returned as it stands, even if it is still a reference.
JsonValue resolve_json_reference(const saprel::PdfDocument& doc, const JsonValue& value) {
    JsonValue current = value;
    for (std::uint64_t step = 0; step < kMaxJsonReferenceSteps; ++step) {
        if (!current.is_string()) {
            return current;
        }
        const std::string& s = current.as_string();
        // Anything without the " R" ending is an ordinary string and is returned unchanged.
        if (s.size() < 2 || !s.ends_with(" R")) {
            return current;
        }
        const std::size_t sp1 = s.find(' ');
        const std::size_t sp2 = sp1 == std::string::npos ? std::string::npos : s.find(' ', sp1 + 1);
        if (sp2 == std::string::npos) {
            return JsonValue();
        }
        std::optional<std::uint32_t> number = parse_decimal_u32(s, 0, sp1);
        std::optional<std::uint32_t> generation = parse_decimal_u32(s, sp1 + 1, sp2);
        // The generation has to fit 16 bits, or the cast below would name a different object.
        if (!number || !generation || *generation > UINT16_MAX) {
            return JsonValue();
        }
        auto object = saprel::lookup_object(doc, ObjectId{*number, static_cast<std::uint16_t>(*generation)});
        if (!object) {
            return JsonValue();
        }
        // A stream has no counterpart in the JSON shape, so a reference to one resolves to null.
        current = (*object)->as_stream() != nullptr ? JsonValue() : pdf_object_json_shape(**object);
    }
    return current;
}

PriorRevisionScan scan_prior_revisions(std::string_view bytes) {
    PriorRevisionScan out;
    const std::vector<std::uint64_t> p = find_eof_markers(bytes);
    const std::uint64_t n = p.size();
    // With fewer than two markers there is no earlier state, and the empty result also means that
    // nothing was left unscanned.
    if (n < 2) {
        return out;
    }
    const PiiPatternSet& patterns = load_pii_spec();
    PiiSeenSet seen;
    auto final_loaded = saprel::load_pdf_bounded(bytes);
    const saprel::PdfDocument* final_doc = final_loaded ? &*final_loaded : nullptr;
    // Values visible on the final pages are put in the seen set first, so that the page scans of
    // older states do not report them as findings. If the final document did not load, this is
    // skipped.
    if (final_doc != nullptr) {
        for (const PageHit& hit : scan_pages(*final_doc, patterns).hits) {
            seen.emplace(hit.kind, hit.text);
        }
    }
    // Revision k is the slice between two markers. With markers at 100, 250 and 400, revision 1 is
    // bytes 100..250, while its prefix document is bytes 0..250.
    auto revision_bytes = [&](std::uint64_t k) {
        const std::uint64_t start = k == 0 ? 0 : p[k - 1];
        return bytes.substr(start, p[k] - start);
    };
    // The newest revision is not scanned itself, but the numbers it frees already apply to the
    // revision before it.
    FreedNumbers last = freed_object_numbers(revision_bytes(n - 1));
    std::unordered_set<std::uint32_t> freed = std::move(last.numbers);
    bool later_incomplete = !last.complete;

    std::uint64_t cumulative = 0;
    // The decrement in the condition makes n - 2 the first index visited and lets the unsigned
    // counter stop cleanly after 0.
    for (std::uint64_t k = n - 1; k-- > 0;) {
        // Each prefix is loaded from byte 0, so the budget counts its whole length, not just the
        // new slice. The sum saturates and cannot wrap back under the budget.
        cumulative = p[k] > UINT64_MAX - cumulative ? UINT64_MAX : cumulative + p[k];
        // If the limit were 3 and n were 10, indexes 8, 7 and 6 would be scanned and 5 down to 0
        // listed. Both tests stay true once met, so the freed numbers not gathered here are not
        // needed by an older revision.
        if (cumulative > kPriorPrefixBudget || k + kMaxPriorRevisions + 1 < n) {
            out.unscanned_revisions.push_back(k);
            continue;
        }
        RevisionState st{&patterns, &seen, &out.findings, final_doc, &freed, false};
        auto prefix = saprel::load_pdf_bounded(bytes.substr(0, p[k]));
        if (!prefix) {
            // Other load errors do not mark the revision by themselves, and the object pass below
            // still runs without a prefix document.
            if (prefix.error().is<saprel::PdfError::InvalidObjectStream>() &&
                load_error_text(prefix.error()).starts_with(kRefusedPrefix)) {
                st.incomplete = true;
            }
        } else {
            const PageScan scan = scan_pages(*prefix, patterns);
            for (const PageHit& hit : scan.hits) {
                // The insert result tells whether the pair is new, so one value found in several
                // revisions is reported once, for the newest of them.
                if (seen.emplace(hit.kind, hit.text).second) {
                    out.findings.push_back(PiiFinding{"prior-revision", hit.kind, hit.text});
                }
            }
            if (!page_scan_complete(scan)) {
                st.incomplete = true;
            }
        }
        const std::string_view revision = revision_bytes(k);
        const std::vector<ObjectHeader> headers = find_object_headers(revision);
        if (!headers.empty()) {
            // Under encryption, strings and streams in the raw slice are not readable as they
            // stand, so the object pass is not tried.
            if (final_doc != nullptr && final_doc->encryption_state) {
                st.incomplete = true;
            } else if (headers.size() > kMaxRevisionHeaders ||
                       split_header_layers(headers).size() > kMaxHeaderLayers) {
                // Past either limit the object pass is left out altogether; the page findings made
                // above remain.
                st.incomplete = true;
            } else {
                object_pass(revision, headers, prefix ? &*prefix : nullptr, st);
            }
        }
        // If a later revision's freed numbers could not all be read, the equality shortcut in
        // object_pass may have skipped too much, so every older revision is marked as well.
        if (later_incomplete) {
            st.incomplete = true;
        }
        if (st.incomplete) {
            out.unscanned_revisions.push_back(k);
        }
        // Merged only after this revision was scanned, because its freed numbers concern the
        // revisions before it.
        FreedNumbers here = freed_object_numbers(revision);
        freed.insert(here.numbers.begin(), here.numbers.end());
        if (!here.complete) {
            later_incomplete = true;
        }
    }
    // Indexes were added from newest to oldest, and callers get them ascending.
    std::sort(out.unscanned_revisions.begin(), out.unscanned_revisions.end());
    return out;
}

} // namespace redaction_core::detect
