/*
 * Reads, writes and seals batch manifests, and keeps work from the previous manifest so that
 * unchanged rows need not be parsed or written again. Sealed content goes from text to JSON tree,
 * through an exact test of member names, to a record, with version 1 documents upgraded on the
 * way. Sealing writes the record as text, has it sealed, then reads the sealed bytes back and
 * compares before answering. KeptRowTexts and KeptRowReads carry state from call to call; it
 * serves as a shortcut, and the full route is taken where it does not fit.
 */
#include "kivora_seal/production/sealed.hpp"

#include "kivora_seal/production/manifest_v1.hpp"

#include "base/json_writer.hpp"
#include "kivora_seal/seal_v2/tail.hpp"

#include <algorithm>
#include <optional>

namespace kivora_seal::production {

using kivora_base::JsonValue;

namespace {

template <std::size_t N> using Names = std::array<std::string_view, N>;

// The object holds exactly these members (repeats were refused by the parser).
template <std::size_t N> bool has_exactly(const JsonValue& v, const Names<N>& names) {
    // Equal size, no repeated key and each key found among the names together mean that no name is
    // missing: three distinct members, all among three names, must be those three.
    if (!v.is_object() || v.as_object().size() != N) return false;
    return std::all_of(v.as_object().begin(), v.as_object().end(), [&](const kivora_base::JsonMember& m) {
        return std::find(names.begin(), names.end(), m.key) != names.end();
    });
}

// A null pointer means the member is absent and fails; a JSON null passes, so the member has to be
// written out even when it has no value.
template <std::size_t N> bool null_or_exactly(const JsonValue* v, const Names<N>& names) {
    return v != nullptr && (v->is_null() || has_exactly(*v, names));
}

bool row_has_exact_members(const JsonValue& row) {
    if (!has_exactly(row, members::row)) return false;
    const JsonValue* source = row.find("source");
    return source != nullptr && has_exactly(*source, members::source) &&
           null_or_exactly(row.find("reason"), members::reason) &&
           null_or_exactly(row.find("output"), members::output) &&
           null_or_exactly(row.find("bates"), members::range);
}

bool has_exact_members(const JsonValue& doc) {
    if (!has_exactly(doc, members::manifest)) return false;
    // Some of these pointers are dereferenced below without a null test. That rests on has_exactly
    // having passed first, and on members::manifest listing these names.
    const JsonValue* run = doc.find("run");
    const JsonValue* terms = doc.find("terms");
    const JsonValue* naming = doc.find("naming");
    const JsonValue* totals = doc.find("totals");
    const JsonValue* files = doc.find("files");
    if (!has_exactly(*run, members::run) || !has_exactly(*terms, members::terms) ||
        !null_or_exactly(doc.find("matter_profile"), members::matter_profile) ||
        !null_or_exactly(doc.find("bates"), members::bates) || !has_exactly(*naming, members::naming) ||
        !has_exactly(*totals, members::totals) || !files->is_array())
        return false;
    return std::all_of(files->as_array().begin(), files->as_array().end(), row_has_exact_members);
}

// A version 1 document: the run, terms, naming and totals, then row by row; a row's `bates` is null.
bool has_exact_v1_members(const JsonValue& doc) {
    if (!has_exactly(doc, members_v1::manifest)) return false;
    if (!has_exactly(*doc.find("run"), members::run) || !has_exactly(*doc.find("terms"), members_v1::terms) ||
        !has_exactly(*doc.find("naming"), members::naming) ||
        !has_exactly(*doc.find("totals"), members::totals))
        return false;
    const JsonValue& files = *doc.find("files");
    if (!files.is_array()) return false;
    return std::all_of(files.as_array().begin(), files.as_array().end(), [](const JsonValue& row) {
        if (!has_exactly(row, members_v1::row)) return false;
        const JsonValue* source = row.find("source");
        const JsonValue* bates = row.find("bates");
        return has_exactly(*source, members::source) &&
               null_or_exactly(row.find("reason"), members::reason) &&
               null_or_exactly(row.find("output"), members_v1::output) && bates->is_null();
    });
}

BatchManifestError not_a_batch_document() {
    return BatchManifestError{BatchManifestError::NotABatchDocument{}};
}

// The parsed document and its schema word, when the text is JSON and an object with a text `schema`.
struct Document {
    JsonValue tree;
    std::string schema;
};

std::optional<Document> parse_document(std::string_view text) {
    auto tree = kivora_base::parse_json(text); // repeats refused, at most 127 levels
    if (!tree || !tree->is_object()) return std::nullopt;
    const JsonValue* schema = tree->find("schema");
    if (schema == nullptr || !schema->is_string()) return std::nullopt;
    // Copied before the tree is moved, since schema points into that tree.
    std::string word = schema->as_string();
    return Document{std::move(*tree), std::move(word)};
}

// The name test runs before the decoding, and a failure of either gives the same
// NotABatchDocument, so the error does not tell which of them refused.
std::expected<BatchManifest, BatchManifestError> read_version2(const JsonValue& tree) {
    if (!has_exact_members(tree)) return std::unexpected(not_a_batch_document());
    auto manifest = batch_manifest_from_value(tree);
    if (!manifest) return std::unexpected(not_a_batch_document());
    return std::move(*manifest);
}

std::expected<BatchManifest, BatchManifestError> read_version1(const JsonValue& tree) {
    if (!has_exact_v1_members(tree)) return std::unexpected(not_a_batch_document());
    auto manifest = manifest_v1_from_value(tree);
    if (!manifest) return std::unexpected(not_a_batch_document());
    return upgrade_manifest_v1(std::move(*manifest));
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The offset in text of the byte at a parsed value's start position; none when the position names no byte.
std::optional<std::size_t> offset_of(std::string_view text, kivora_base::JsonPosition at) {
    if (at.line == 0 || at.column == 0 || at.line == UINT32_MAX || at.column == UINT32_MAX) return std::nullopt;
    std::size_t line_start = 0;
    for (std::uint32_t line = 1; line < at.line; ++line) {
        const std::size_t feed = text.find('\n', line_start);
        if (feed == std::string_view::npos) return std::nullopt;
        line_start = feed + 1;
    }
    const std::size_t offset = line_start + (at.column - 1);
    if (offset >= text.size()) return std::nullopt;
    return offset;
}

// A text read into a manifest, with the tree it was read from (null when its rows cannot be kept).
struct TreeRead {
    JsonValue tree;
    BatchManifest manifest;
};

// The rows of a manifest's tree, when the tree has its list of rows.
const kivora_base::JsonArray* rows_of(const JsonValue& tree) {
    const JsonValue* files = tree.find("files");
    return files != nullptr && files->is_array() ? &files->as_array() : nullptr;
}

// tree_out, when given, is filled only after a version 2 text has been read; for version 1 or a
// failure it is left as it was. KeptRowReads needs the tree to find the rows, so version 1 rows
// are not kept.
std::expected<BatchManifest, BatchManifestError> parse_version2_or_1(std::string_view text,
                                                                     JsonValue* tree_out) {
    auto doc = parse_document(text);
    if (doc && doc->schema == kBatchSchemaV2) {
        auto manifest = read_version2(doc->tree);
        if (manifest && tree_out != nullptr) *tree_out = std::move(doc->tree);
        return manifest;
    }
    if (doc && doc->schema == kBatchSchemaV1) return read_version1(doc->tree);
    return std::unexpected(not_a_batch_document());
}

} // namespace

// Skips rows already read when text begins with the same bytes as before. With rows A, B and C
// read, prefix_ runs up to the start of C and rows_ holds A and B; a text with A, B, C and D is
// then read as a list of C and D, and kept_in_front is 2. The last row is left out because what
// follows it changes from the list's end to a comma once another row is added.
template <class Error, class ReadText>
std::expected<KeptRowReads::PartRead, Error> KeptRowReads::read(std::string_view text,
                                                                const ReadText& read_text) {
    if (!rows_.empty() && text.size() > prefix_.size() && text.starts_with(prefix_)) {
        // With rows_begin_ 100, a prefix_ of 700 bytes and a text of 1200, this holds bytes 0 to
        // 99 and 700 to 1199, 600 in all. The head stays in, so the result is again a complete
        // document.
        std::string shortened;
        shortened.reserve(rows_begin_ + text.size() - prefix_.size());
        shortened.append(text.substr(0, rows_begin_));
        shortened.append(text.substr(prefix_.size()));
        std::expected<TreeRead, Error> read = read_text(std::string_view(shortened));
        const kivora_base::JsonArray* list = read ? rows_of(read->tree) : nullptr;
        // A shortened text that fails or has no rows is given up here and the full text is read
        // below, so an error that reaches the caller comes from the full text.
        if (list != nullptr && !list->empty() && list->size() == read->manifest.files.size()) {
            const auto last = offset_of(shortened, list->back().start());
            // The count is taken before rows_ grows below: the rows added there are in this part's
            // own list too and must not count as standing in front.
            PartRead part{std::move(read->manifest), rows_.size()};
            if (last && *last >= rows_begin_ && shortened[*last] == '{') {
                // The new text's last row starts this far past the kept bytes.
                const std::size_t last_row = *last - rows_begin_ + prefix_.size();
                // Continuing the numbers above, a last row at 350 in the shortened text is at 350
                // - 100 + 700 = 950 in the full one, so prefix_ grows by bytes 700 to 949 and
                // rows_ by the new rows before the last.
                prefix_.append(text.substr(prefix_.size(), last_row - prefix_.size()));
                rows_.insert(rows_.end(), part.manifest.files.begin(), part.manifest.files.end() - 1);
            } else {
                // Nothing is kept from here on; the rows this text is read with stay in the answer.
                part = PartRead{whole(std::move(part)), 0};
                // Must follow whole, which still copies from rows_.
                clear();
            }
            return part;
        }
    }
    std::expected<TreeRead, Error> read = read_text(text);
    if (!read) {
        clear();
        return std::unexpected(std::move(read.error()));
    }
    const kivora_base::JsonArray* list = rows_of(read->tree);
    std::optional<std::size_t> first;
    std::optional<std::size_t> last;
    // Two rows are the least that helps: the last is not kept, so a single row would leave nothing
    // to skip.
    if (list != nullptr && list->size() >= 2 && list->size() == read->manifest.files.size()) {
        first = offset_of(text, list->front().start());
        last = offset_of(text, list->back().start());
    }
    // The brace test confirms that both offsets land on row objects before the text is cut there.
    // keep copies its rows from the manifest, so it has to run before the manifest is moved into
    // the answer.
    if (first && last && *first < *last && text[*first] == '{' && text[*last] == '{')
        keep(text, *first, *last, std::span(read->manifest.files).first(read->manifest.files.size() - 1));
    else
        clear();
    return PartRead{std::move(read->manifest), 0};
}

// Puts the kept rows in front of the newly read ones. Only the first kept_in_front of rows_ are
// taken, since read may have added rows that are also in the part: with A, B, C in rows_ and C, D
// in the part, taking 2 gives A, B, C, D. Call it before another read or clear changes rows_.
BatchManifest KeptRowReads::whole(PartRead part) const {
    if (part.kept_in_front == 0) return std::move(part.manifest);
    std::vector<FileRow> rows;
    rows.reserve(part.kept_in_front + part.manifest.files.size());
    rows.assign(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(part.kept_in_front));
    rows.insert(rows.end(), std::make_move_iterator(part.manifest.files.begin()),
                std::make_move_iterator(part.manifest.files.end()));
    part.manifest.files = std::move(rows);
    return std::move(part.manifest);
}

// prefix_ and rows_ must describe the same rows: the bytes stop where the last row begins, and
// rows are those before it. Both are copied, so the text need not outlive the call.
void KeptRowReads::keep(std::string_view text, std::size_t rows_begin, std::size_t last_row,
                        std::span<const FileRow> rows) {
    prefix_.assign(text.substr(0, last_row));
    rows_begin_ = rows_begin;
    rows_.assign(rows.begin(), rows.end());
}

// An empty rows_ is what makes the next read take the full text.
void KeptRowReads::clear() noexcept {
    prefix_.clear();
    rows_begin_ = 0;
    rows_.clear();
}

namespace {

// The tree goes along with the manifest because read takes the row positions from it.
std::expected<TreeRead, kivora_base::JsonError> read_manifest_text(std::string_view text) {
    auto tree = parse_manifest_text(text);
    if (!tree) return std::unexpected(std::move(tree.error()));
    auto manifest = batch_manifest_from_value(*tree);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    return TreeRead{std::move(*tree), std::move(*manifest)};
}

// A version 1 text leaves the tree without rows, which makes read clear what it kept.
std::expected<TreeRead, BatchManifestError> read_sealed_text(std::string_view text) {
    JsonValue tree;
    auto manifest = parse_version2_or_1(text, &tree);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    return TreeRead{std::move(tree), std::move(*manifest)};
}

} // namespace

std::expected<BatchManifest, kivora_base::JsonError> KeptRowReads::manifest_from_text(std::string_view text) {
    auto part = read<kivora_base::JsonError>(text, read_manifest_text);
    if (!part) return std::unexpected(std::move(part.error()));
    return whole(std::move(*part));
}

std::expected<BatchManifest, BatchManifestError> KeptRowReads::sealed_manifest(std::string_view text) {
    auto part = read<BatchManifestError>(text, read_sealed_text);
    if (!part) return std::unexpected(std::move(part.error()));
    return whole(std::move(*part));
}

// Compares without putting the full row list together: with 2 rows kept and 2 read, the manifest's
// first 2 are held against rows_ and the other 2 against the part. A text that reads as a
// different manifest gives false; an error means that it could not be read as one.
std::expected<bool, BatchManifestError> KeptRowReads::sealed_manifest_is(std::string_view text,
                                                                         const BatchManifest& manifest) {
    auto part = read<BatchManifestError>(text, read_sealed_text);
    if (!part) return std::unexpected(std::move(part.error()));
    const std::size_t kept = part->kept_in_front;
    const std::vector<FileRow>& read_rows = part->manifest.files;
    // Sizes come first because the std::equal calls below are given no end for rows_ or read_rows.
    if (manifest.files.size() != kept + read_rows.size()) return false;
    const auto read_from = manifest.files.begin() + static_cast<std::ptrdiff_t>(kept);
    return std::equal(manifest.files.begin(), read_from, rows_.begin()) &&
           std::equal(read_from, manifest.files.end(), read_rows.begin()) &&
           manifest_without_rows(part->manifest) == manifest_without_rows(manifest);
}

std::expected<BatchManifest, BatchManifestError> parse_batch_manifest_text(std::string_view text) {
    return parse_version2_or_1(text, nullptr);
}

// Copies field by field, so a field added to BatchManifest must be added here too: otherwise
// sealed_text would write its default, and sealed_manifest_is would not notice a difference in it.
// The totals still speak of the rows left out.
BatchManifest manifest_without_rows(const BatchManifest& manifest) {
    BatchManifest skeleton;
    skeleton.schema = manifest.schema;
    skeleton.run = manifest.run;
    skeleton.source_dir = manifest.source_dir;
    skeleton.output_dir = manifest.output_dir;
    skeleton.terms = manifest.terms;
    skeleton.matter_profile = manifest.matter_profile;
    skeleton.bates = manifest.bates;
    skeleton.naming = manifest.naming;
    skeleton.totals = manifest.totals;
    return skeleton;
}

std::string sealed_manifest_text(const BatchManifest& manifest) {
    std::string text = kivora_base::write_json_pretty(batch_manifest_to_value(manifest));
    text.push_back('\n');
    return text;
}

// Reuses row texts by index: the text kept at k serves again when the row now at k equals the one
// kept there. With A, B, C kept and A, X, C given, only X is written anew, while a row put in at
// the front shifts the others off their texts.
std::string KeptRowTexts::sealed_text(const BatchManifest& manifest) {
    // The document with no rows, then the rows put in its empty list. A string value holds no raw line
    // feed, so the list's line (two spaces, the member name, "[]") occurs once, and a row's text, written
    // on its own, is indented to its place by indenting every line after its first.
    std::string text = sealed_manifest_text(manifest_without_rows(manifest));
    // This spells out the layout of write_json_pretty, with a comma that needs another member
    // after files. If the layout differs, find fails and the manifest is written in one go, with
    // the kept rows left untouched.
    constexpr std::string_view empty_list = "\n  \"files\": [],\n";
    const std::size_t at = text.find(empty_list);
    if (manifest.files.empty() || at == std::string::npos) return sealed_manifest_text(manifest);

    // Taken out first, so that a failure part-way leaves nothing kept rather than texts without rows.
    std::vector<FileRow> kept_rows = std::move(rows_);
    std::vector<std::string> kept_texts = std::move(texts_);
    rows_.clear();
    texts_.clear();
    std::vector<FileRow> rows;
    std::vector<std::string> texts;
    rows.reserve(manifest.files.size());
    texts.reserve(manifest.files.size());
    std::size_t size = 0;
    for (std::size_t k = 0; k < manifest.files.size(); ++k) {
        const FileRow& row = manifest.files[k];
        if (k < kept_rows.size() && kept_rows[k] == row) {
            texts.push_back(std::move(kept_texts[k]));
            rows.push_back(std::move(kept_rows[k]));
        } else {
            const std::string alone = kivora_base::write_json_pretty(file_row_to_value(row));
            std::string placed;
            placed.reserve(alone.size() + alone.size() / 8);
            for (const char c : alone) {
                placed.push_back(c);
                // A member indented by 2 in the row's own text ends up at 6, and the closing brace
                // at 4, under the opening brace that the separator below puts there.
                if (c == '\n') placed.append("    ");
            }
            texts.push_back(std::move(placed));
            rows.push_back(row);
        }
        size += texts.back().size() + 6;
    }
    std::string out;
    // Each row was counted with 6 bytes for its separator: comma, line feed, four spaces. The
    // first has no comma, and the list's opening and closing take 13 + 6 bytes in place of the 16
    // of empty_list, so 2 more are needed and 8 leave room.
    out.reserve(text.size() + size + 8);
    out.append(text, 0, at);
    out.append("\n  \"files\": [");
    for (std::size_t k = 0; k < texts.size(); ++k) {
        out.append(k == 0 ? "\n    " : ",\n    ");
        out.append(texts[k]);
    }
    out.append("\n  ],\n");
    out.append(text, at + empty_list.size());
    // Stored once out is complete, both together, so that rows_ and texts_ stay in step by index.
    rows_ = std::move(rows);
    texts_ = std::move(texts);
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string>
seal_batch_manifest(std::string_view text, const SealerHandle& sealer,
                    const seal_v2::JsonSealVerifier& verify) {
    auto doc = parse_document(text);
    if (doc && doc->schema == kBatchSchemaV1)
        return std::unexpected(std::string("this build seals only kivora.batch/v2 manifests"));
    if (!doc || doc->schema != kBatchSchemaV2)
        return std::unexpected(std::string("the batch manifest is malformed"));
    auto manifest = read_version2(doc->tree);
    if (!manifest) return std::unexpected(std::string("the batch manifest is malformed"));
    doc.reset();
    auto sealed = seal_batch_manifest_record(std::move(*manifest), sealer, verify);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    return std::move(sealed->bytes);
}

namespace {

// Sealed bytes whose seal verified: the content before the seal region, and the seal's report.
struct VerifiedContent {
    // A view into the sealed bytes, which must outlive its use.
    std::string_view text;
    seal_v2::SealV2Report report;

    SealedProduction production(BatchManifest manifest) const {
        return SealedProduction{std::move(manifest), report.fingerprint.value_or(std::string()),
                                report.fingerprint_hex.value_or(std::string())};
    }
};

// The seal (no v2 tail: NoSeal; any verdict but valid: SealInvalid) and the content it seals.
std::expected<VerifiedContent, BatchManifestError> verified_content(std::span<const std::uint8_t> bytes,
                                                                    const seal_v2::JsonSealVerifier& verify) {
    std::optional<seal_v2::SealV2Report> report = verify(bytes, seal_v2::SealSubject::ProductionManifest);
    if (!report) return std::unexpected(BatchManifestError{BatchManifestError::NoSeal{}});
    if (report->state != seal_v2::SealV2State::Valid) {
        // The cast carries the number across, so SealVerdict has to number its values as
        // SealV2State does.
        const auto verdict = static_cast<SealVerdict>(static_cast<std::uint8_t>(report->state));
        return std::unexpected(BatchManifestError{
            BatchManifestError::SealInvalid{report->message.value_or(std::string()), verdict}});
    }
    // The tail is parsed here to learn where the content ends. A region_offset of 800 in 1000
    // bytes makes the first 800 the text; one past the end is refused before a view is built on
    // it.
    const auto tail = seal_v2::parse_seal_v2_tail(bytes);
    if (!tail || tail->region_offset > bytes.size())
        return std::unexpected(BatchManifestError{BatchManifestError::NoSeal{}});
    return VerifiedContent{
        std::string_view(reinterpret_cast<const char*>(bytes.data()), tail->region_offset),
        std::move(*report)};
}

} // namespace

// Answers the sealed bytes only after they have been read back equal to the record. kept_rows may
// be null; when given, it serves both the writing and the read-back, and its state is updated for
// the next call.
std::expected<SealedManifestFile, std::string>
seal_batch_manifest_record(BatchManifest manifest, const SealerHandle& sealer,
                           const seal_v2::JsonSealVerifier& verify, KeptRowTexts* kept_rows) {
    if (manifest.schema == kBatchSchemaV1)
        return std::unexpected(std::string("this build seals only kivora.batch/v2 manifests"));
    if (manifest.schema != kBatchSchemaV2)
        return std::unexpected(std::string("the batch manifest is malformed"));
    // Taken from the sealer whatever the manifest said, and before the check and the writing, so
    // that the record checked, written and compared is the same one.
    manifest.run.one_time_key = sealer.one_time;
    if (sealer.one_time) manifest.terms.mac.reset();
    if (auto consistent = check_manifest_consistency(manifest); !consistent)
        return std::unexpected(consistent.error().message());

    const std::string content =
        kept_rows != nullptr ? kept_rows->sealed_text(manifest) : sealed_manifest_text(manifest);
    // The seal verifies the sealed bytes itself before it answers them; the read-back then verifies the
    // same bytes again. The verification is a function of the bytes alone, so the read-back takes the
    // report already made for bytes equal to them, and verifies anything else afresh.
    std::vector<std::uint8_t> verified;
    std::optional<seal_v2::SealV2Report> verified_report;
    const seal_v2::JsonSealVerifier verify_once = [&](std::span<const std::uint8_t> bytes,
                                                      seal_v2::SealSubject subject) {
        // An empty report, meaning no seal was found, is not reused, so that case goes to verify
        // again.
        if (verified_report && subject == seal_v2::SealSubject::ProductionManifest &&
            std::ranges::equal(bytes, verified))
            return verified_report;
        auto report = verify(bytes, subject);
        if (subject == seal_v2::SealSubject::ProductionManifest) {
            verified.assign(bytes.begin(), bytes.end());
            verified_report = report;
        }
        return report;
    };
    auto sealed = seal_v2::seal_json_subject(
        sealer.keys, as_bytes(content), static_cast<std::uint64_t>(seal_v2::SealSubject::ProductionManifest),
        verify_once);
    if (!sealed) return std::unexpected(sealed.error());
    if (kept_rows != nullptr) {
        // Read back through the rows kept from the last read-back: when the bytes read as exactly the
        // manifest sealed, that manifest is the one read. The consistency rules, which the sealed manifest
        // has just passed, depend on the record alone, so an equal record passes them too. Anything else
        // takes the whole reading below, with its own fault.
        auto content = verified_content(*sealed, verify_once);
        if (!content) return std::unexpected(content.error().message());
        // A false or an error is not final: both fall through to the full reading, which decides.
        // The comparison also has to come before manifest is moved into the answer.
        auto same = kept_rows->read_back().sealed_manifest_is(content->text, manifest);
        if (same && *same) return SealedManifestFile{std::move(*sealed), content->production(std::move(manifest))};
    }
    auto back = read_sealed_batch_manifest(*sealed, verify_once);
    if (!back) return std::unexpected(back.error().message());
    if (back->manifest != manifest)
        return std::unexpected(std::string("the sealed manifest does not read back as the one sealed"));
    return SealedManifestFile{std::move(*sealed), std::move(*back)};
}

// The seal is verified first, then only the content before the seal region is parsed, and the
// consistency rules come last. Version 1 manifests are read here in upgraded form, although
// sealing refuses them.
std::expected<SealedProduction, BatchManifestError>
read_sealed_batch_manifest(std::span<const std::uint8_t> bytes, const seal_v2::JsonSealVerifier& verify) {
    auto content = verified_content(bytes, verify);
    if (!content) return std::unexpected(std::move(content.error()));
    auto manifest = parse_batch_manifest_text(content->text);
    if (!manifest) return std::unexpected(manifest.error());
    if (auto consistent = check_manifest_consistency(*manifest); !consistent)
        return std::unexpected(consistent.error());
    return content->production(std::move(*manifest));
}

} // namespace kivora_seal::production
