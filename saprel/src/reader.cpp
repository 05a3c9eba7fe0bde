// The document loader.

#include "saprel/reader.hpp"

#include <openssl/crypto.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <vector>

#include "box_slab.hpp"
#include "encryption/encrypted_loading.hpp"
#include "inflated_ahead.hpp"
#include "pending_objects.hpp"
#include "reader_context.hpp"
#include "saprel/object_stream.hpp"
#include "saprel/xref.hpp"

namespace saprel {

ReaderContext::~ReaderContext() {
    if (password) {
        OPENSSL_cleanse(password->data(), password->size());
    }
}

namespace {

std::optional<std::size_t> find_first(ByteView buffer, std::string_view pattern) {
    const auto it = std::search(buffer.begin(), buffer.end(), pattern.begin(), pattern.end(),
                                [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    if (it == buffer.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - buffer.begin());
}

struct Cursor {
    ByteView data;
    std::size_t pos = 0;

    bool literal(std::string_view text) {
        if (data.size() - pos < text.size() || as_text(data.subspan(pos, text.size())) != text) {
            return false;
        }
        pos += text.size();
        return true;
    }
    bool eol() { return literal("\r\n") || literal("\n") || literal("\r"); }
    // Bytes up to (not including) the next CR or LF; false when the input ends first.
    bool to_line_end() {
        while (pos < data.size() && data[pos] != '\r' && data[pos] != '\n') {
            ++pos;
        }
        return pos < data.size();
    }
    void comment_lines() {
        for (;;) {
            Cursor t = *this;
            if (!t.literal("%") || !t.to_line_end() || !t.eol()) {
                return;
            }
            *this = t;
        }
    }
    void spaces() {
        while (pos < data.size() && data[pos] == ' ') {
            ++pos;
        }
    }
};

PdfError header_error() {
    return PdfError::Parse{ParseError::InvalidFileHeader};
}
PdfError start_error() {
    return PdfError::Xref{XrefError::Start};
}

// "%PDF-", version, junk, end of line, comment lines. Answers the version text.
PdfResult<std::string> read_header(ByteView buffer, bool strict_header) {
    Cursor c{buffer, 0};
    if (!c.literal("%PDF-")) {
        return std::unexpected(header_error());
    }
    const std::size_t version_start = c.pos;
    while (c.pos < buffer.size() &&
           ((buffer[c.pos] >= '0' && buffer[c.pos] <= '9') || buffer[c.pos] == '.')) {
        ++c.pos;
    }
    std::string version(as_text(buffer.subspan(version_start, c.pos - version_start)));
    const std::size_t junk_start = c.pos;
    if (!c.to_line_end()) {
        return std::unexpected(header_error());
    }
    if (strict_header && c.pos > junk_start) {
        return std::unexpected(header_error());
    }
    if (!c.eol()) {
        return std::unexpected(header_error());
    }
    return version;
}

// The bytes of the second line after "%" when they are all 0x80 or above.
std::optional<std::string> read_binary_mark(ByteView buffer) {
    const auto lf = std::find(buffer.begin(), buffer.end(), std::uint8_t{'\n'});
    if (lf == buffer.end()) {
        return std::nullopt;
    }
    Cursor c{buffer, static_cast<std::size_t>(lf - buffer.begin()) + 1};
    if (!c.literal("%")) {
        return std::nullopt;
    }
    const std::size_t start = c.pos;
    if (!c.to_line_end()) {
        return std::nullopt;
    }
    const ByteView mark = buffer.subspan(start, c.pos - start);
    if (!c.eol()) {
        return std::nullopt;
    }
    if (!std::all_of(mark.begin(), mark.end(), [](std::uint8_t b) { return b >= 0x80; })) {
        return std::nullopt;
    }
    return std::string(as_text(mark));
}

// "%%EOF" near the end, "startxref" just before it, and the startxref value.
PdfResult<std::uint64_t> read_startxref(ByteView buffer) {
    const std::size_t window = buffer.size() > 512 ? buffer.size() - 512 : 0;
    const auto eof = find_last_in_window(buffer, "%%EOF", window);
    if (!eof || *eof < 26) {
        return std::unexpected(start_error());
    }
    const auto keyword = find_last_in_window(buffer.first(*eof), "startxref", *eof - 25);
    if (!keyword) {
        return std::unexpected(start_error());
    }
    Cursor c{buffer, *keyword};
    c.literal("startxref");
    c.literal(" ");
    if (!c.eol()) {
        return std::unexpected(start_error());
    }
    c.spaces();
    const bool negative = c.literal("-");
    if (!negative) {
        c.literal("+");
    }
    const std::size_t digits_start = c.pos;
    std::uint64_t value = 0;
    bool too_large = false;
    while (c.pos < buffer.size() && buffer[c.pos] >= '0' && buffer[c.pos] <= '9') {
        value = value * 10 + (buffer[c.pos] - '0');
        too_large = too_large || value > buffer.size();
        ++c.pos;
    }
    if (c.pos == digits_start) {
        return std::unexpected(start_error());
    }
    c.spaces();
    if (!c.eol() || !c.literal("%%EOF")) {
        return std::unexpected(start_error());
    }
    if ((negative && value != 0) || too_large || value > buffer.size()) {
        return std::unexpected(start_error());
    }
    return value;
}

bool is_object_stream(const PdfObject& object) {
    const Stream* stream = object.as_stream();
    if (stream == nullptr) {
        return false;
    }
    const PdfObject* type = stream->dict.find("Type");
    return type != nullptr && type->as_name() == std::optional<std::string_view>("ObjStm");
}

// State shared by the workers of one load.
struct SharedLoadState {
    const XrefEntries* table = nullptr;
    // Entries whose offset an earlier entry of the table already gives: parsed once, under the first.
    std::vector<bool> repeated_offset;
    std::mutex members_lock;
    // Members offered by each expanded object stream, with the position of the stream's entry in the
    // cross-reference list, so that they can be placed in list order whatever the workers' timing.
    std::vector<std::pair<std::size_t, ObjectRun>> members;
    std::mutex late_lock;
    std::vector<ObjectId> late_lengths;
    // Set when the load leaves the objects it checked pending.
    detail::FileObjectReader* pending = nullptr;

    // True when the table places object `number` in an object stream other than `container`.
    bool listed_elsewhere(std::uint32_t number, std::uint32_t container) const {
        const auto found = table->find(number);
        if (found == table->end()) return false;
        const auto* compressed = std::get_if<XrefCompressed>(&found->second);
        return compressed != nullptr && compressed->container != container;
    }
};

// Offers the members of the expanded object stream `container` to the load's member collection.
void offer_members(SharedLoadState& shared, std::size_t entry_index, std::uint32_t container,
                   ObjectStreamMembers members, const ObjectFilter& filter) {
    // Members come in ascending id, each id once; a filter's answers may change the ids, and are put
    // in order (the last answer for an id standing) before they are offered.
    ObjectRun run;
    if (!filter) {
        run.reserve(members.size(), shared.pending == nullptr);
        for (auto& [id, member] : members) {
            if (!shared.listed_elsewhere(id.number, container)) {
                run.add(id, std::move(member));
            }
        }
    } else {
        std::map<ObjectId, PdfObject> taken;
        for (auto& [id, member] : members) {
            if (shared.listed_elsewhere(id.number, container)) {
                continue;
            }
            auto answer = filter(id.number, id.generation, member);
            if (answer) {
                taken.insert_or_assign(answer->first, std::move(answer->second));
            }
        }
        run.reserve(taken.size());
        for (auto& entry : taken) {
            run.add(entry.first, std::move(entry.second));
        }
    }
    members = ObjectStreamMembers();
    std::lock_guard lock(shared.members_lock);
    shared.members.emplace_back(entry_index, std::move(run));
}

// The size of a parsed stream's data. A load that leaves stream data out (LoadContext::stream_data_left_out)
// still finds it in /Length, which the parser sets for every stream whose length it knew; a stream without
// a known length has no data and no Integer /Length.
std::uint64_t parsed_data_size(const Stream& stream) {
    if (!stream.content.empty()) return stream.content.size();
    const PdfObject* length = stream.dict.find("Length");
    const auto size = length != nullptr ? length->as_integer() : std::nullopt;
    return size && *size > 0 ? static_cast<std::uint64_t>(*size) : 0;
}

// How an object the load parsed at `offset` is read again when it is left pending, or none when it must be
// kept as parsed: a stream with no data (its length is completed after the load), or an object whose
// parse fetched a /Length by reference and did not become a stream with data.
std::optional<detail::PendingRead> read_again(const PdfObject& object, std::uint64_t offset, bool fetched) {
    const Stream* stream = object.as_stream();
    if (stream != nullptr && parsed_data_size(*stream) == 0) return std::nullopt;
    if (!fetched) return detail::PendingRead{detail::PendingRead::Form::Direct, offset, 0};
    if (stream == nullptr) return std::nullopt;
    return detail::PendingRead{detail::PendingRead::Form::DirectWithLength, offset, parsed_data_size(*stream)};
}

// One cross-reference entry: parse, filter, expand; answers the object to keep, if any.
std::optional<std::pair<ObjectId, PdfObject>> load_entry(const ReaderContext& context,
                                                         const LoadContext& parse, SharedLoadState& shared,
                                                         std::size_t entry_index, const XrefEntry& entry,
                                                         const ObjectFilter& filter, const ObjectVetter& vet) {
    const auto* normal = std::get_if<XrefNormal>(&entry);
    if (normal == nullptr) {
        return std::nullopt;
    }
    if (shared.repeated_offset[entry_index]) {
        return std::nullopt;
    }
    if (normal->offset > context.buffer.size()) {
        return std::nullopt;
    }
    SeenSet seen;
    auto parsed = parse_indirect_object_at(parse, context.buffer, normal->offset, std::nullopt, seen);
    if (!parsed) {
        return std::nullopt;
    }
    const ObjectId id = parsed->id;
    PdfObject object = std::move(parsed->object);
    // A vetter may keep an object stream's data inflated for the expansion below; none of it outlives
    // this entry.
    struct DropInflatedAhead {
        ~DropInflatedAhead() { detail::drop_inflated_ahead(); }
    } drop_inflated;
    const ObjectKind parsed_kind = object.kind();
    if (vet) {
        vet(id, object);
    }
    if (filter && !filter(id.number, id.generation, object)) {
        return std::nullopt;
    }
    // A fetch during the parse put its id in `seen`. An object the vetter replaced stays as it left it.
    std::optional<detail::PendingRead> again;
    if (shared.pending != nullptr && object.kind() == parsed_kind) {
        again = read_again(object, normal->offset, !seen.ids.empty());
    }
    if (is_object_stream(object)) {
        auto members = again ? detail::expand_object_stream_pending(*object.as_stream(), context.document.limits,
                                                                    shared.pending->add_object_stream(*again))
                             : expand_object_stream(*object.as_stream(), context.document.limits);
        if (!members) {
            return std::nullopt;
        }
        offer_members(shared, entry_index, id.number, std::move(*members), filter);
    } else if (const Stream* stream = object.as_stream(); stream != nullptr && parsed_data_size(*stream) == 0) {
        std::lock_guard lock(shared.late_lock);
        shared.late_lengths.push_back(id);
    }
    if (again) {
        return std::make_pair(id, PdfObject::pending(*again));
    }
    return std::make_pair(id, std::move(object));
}

// Gives a stream whose /Length was not known while it was parsed its data.
void complete_late_length(PdfDocument& doc, ByteView buffer, ObjectId id) {
    auto found = lookup_object_mut(doc, id);
    if (!found) {
        return;
    }
    Stream* stream = (*found)->as_stream();
    if (stream == nullptr) {
        return;
    }
    auto length_value = dict_get_deref(doc, stream->dict, "Length");
    if (!length_value) {
        return;
    }
    const auto length = (*length_value)->as_integer();
    if (!length || !stream->start_position || *length < 0) {
        return;
    }
    if (!account_parsed_bytes(doc.limits, static_cast<std::uint64_t>(*length))) {
        return;
    }
    const std::uint64_t start = *stream->start_position;
    const std::uint64_t size = static_cast<std::uint64_t>(*length);
    if (start > buffer.size() || size > buffer.size() - start) {
        return;
    }
    const ByteView data = buffer.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(size));
    stream_set_content(*stream, Bytes(data.begin(), data.end()));
}

} // namespace

std::optional<std::size_t> find_last_in_window(ByteView buffer, std::string_view pattern,
                                               std::size_t window_start) {
    if (pattern.size() > buffer.size() || window_start > buffer.size() - pattern.size()) {
        return std::nullopt;
    }
    for (std::size_t p = buffer.size() - pattern.size() + 1; p-- > window_start;) {
        if (as_text(buffer.subspan(p, pattern.size())) == pattern) {
            return p;
        }
    }
    return std::nullopt;
}

PdfResult<PdfObject> fetch_object_during_load(const ReaderContext& context, ObjectId id, SeenSet& seen) {
    if (!seen.insert(id)) {
        return std::unexpected(PdfError::ReferenceCycle{id});
    }
    const auto& entries = context.document.reference_table.entries;
    const auto found = entries.find(id.number);
    if (found != entries.end()) {
        if (const auto* compressed = std::get_if<XrefCompressed>(&found->second)) {
            // A fresh set of ids, but the nesting depth carries on: a container whose /Length points
            // back into itself cannot recurse without end.
            SeenSet container_seen;
            container_seen.fetch_depth = seen.fetch_depth + 1;
            if (container_seen.fetch_depth > kMaxLengthFetchDepth) {
                return std::unexpected(PdfError::ReferenceLimit{});
            }
            auto container =
                fetch_object_during_load(context, ObjectId{compressed->container, 0}, container_seen);
            if (!container) {
                return container;
            }
            Stream* stream = container->as_stream();
            if (stream == nullptr) {
                return std::unexpected(PdfError::ObjectType{"Stream", object_kind_name(*container)});
            }
            auto members = expand_object_stream(*stream, context.document.limits);
            if (!members) {
                return std::unexpected(std::move(members.error()));
            }
            const auto member = members->find(id);
            if (member == members->end()) {
                return std::unexpected(PdfError::MissingXrefEntry{});
            }
            return std::move(member->second);
        }
    }
    auto offset = xref_offset(context.document, id);
    if (!offset) {
        return std::unexpected(std::move(offset.error()));
    }
    if (*offset > context.buffer.size()) {
        return std::unexpected(PdfError::InvalidOffset{*offset});
    }
    auto parsed = parse_indirect_object_at(reader_load_context(context), context.buffer, *offset, id, seen);
    if (!parsed) {
        return std::unexpected(std::move(parsed.error()));
    }
    // While an encrypted file is loaded, the object is decrypted before it is answered.
    if (auto decrypted = decrypt_fetched_object(context, id, parsed->object); !decrypted) {
        return std::unexpected(std::move(decrypted.error()));
    }
    return std::move(parsed->object);
}

LoadContext reader_load_context(const ReaderContext& context) {
    LoadContext parse;
    parse.buffer = context.buffer;
    parse.budget = context.document.limits;
    parse.fetch = [&context](ObjectId id, SeenSet& seen) {
        return fetch_object_during_load(context, id, seen);
    };
    return parse;
}

PdfResult<ParsedIndirectObject> parse_object_from_bytes(const ReaderContext& context, ByteView slice) {
    SeenSet seen;
    return parse_indirect_object_at(reader_load_context(context), slice, 0, std::nullopt, seen);
}

void load_indirect_objects(ReaderContext& context, const ObjectFilter& filter, const ObjectVetter& vet) {
    PdfDocument& doc = context.document;
    SharedLoadState shared;
    const XrefEntries& entries = doc.reference_table.entries;
    shared.table = &entries;
    std::shared_ptr<detail::FileObjectReader> pending;
    if (context.on_demand && !filter) {
        pending = std::make_shared<detail::FileObjectReader>(context.buffer, doc.limits->settings(),
                                                            context.borrow_input);
        shared.pending = pending.get();
    }
    shared.repeated_offset.assign(entries.size(), false);
    {
        std::vector<std::pair<std::uint32_t, std::size_t>> offsets; // (offset, entry position)
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (const auto* normal = std::get_if<XrefNormal>(&entries.begin()[i].second)) {
                offsets.emplace_back(normal->offset, i);
            }
        }
        std::sort(offsets.begin(), offsets.end());
        for (std::size_t k = 1; k < offsets.size(); ++k) {
            if (offsets[k].first == offsets[k - 1].first) shared.repeated_offset[offsets[k].second] = true;
        }
    }

    // Contiguous pieces, each with its own ordered run, joined in list order afterwards. A run holds its
    // objects where the table keeps them, sized for the entries of its piece that are parsed.
    constexpr std::size_t piece_size = 256;
    const std::size_t pieces = (entries.size() + piece_size - 1) / piece_size;
    std::vector<ObjectRun> results(pieces);
    LoadContext parse = reader_load_context(context);
    // Objects left pending are parsed again, data and all, when they are asked for: the check needs no copy
    // of a stream's data. Object streams keep theirs for the vetter and the expansion.
    parse.stream_data_left_out = shared.pending != nullptr;
    tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t piece) {
        // Isolated so that this worker does not pick up another load's task while its thread-local
        // limit scope is open.
        tbb::this_task_arena::isolate([&] {
            // The values parsed here live as long as the document: their boxes come from slabs. Values
            // that are only checked, and left pending, go straight back to the heap.
            std::optional<detail::BoxSlabScope> slabs;
            if (!shared.pending) slabs.emplace();
            const std::size_t begin = piece * piece_size;
            const std::size_t end = std::min(entries.size(), begin + piece_size);
            std::size_t parsed = 0;
            for (std::size_t i = begin; i < end; ++i) {
                parsed += std::holds_alternative<XrefNormal>(entries.begin()[i].second) && !shared.repeated_offset[i];
            }
            results[piece].reserve(parsed, !shared.pending);
            for (std::size_t i = begin; i < end; ++i) {
                if (auto kept = load_entry(context, parse, shared, i, entries.begin()[i].second, filter, vet)) {
                    results[piece].add(kept->first, std::move(kept->second));
                }
            }
        });
    });

    // Members never replace directly parsed objects; between object streams, the earlier entry wins;
    // of directly parsed objects with one id, the later entry wins. The table keeps of equal ids the one
    // appended last, so members go in first, from the last object stream's to the first's, then the
    // directly parsed objects in list order.
    std::size_t total = 0;
    for (const ObjectRun& run : results) {
        total += run.size();
    }
    for (const auto& [index, run] : shared.members) {
        total += run.size();
    }
    ObjectMap objects;
    objects.reserve(total);
    std::sort(shared.members.begin(), shared.members.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [index, run] : shared.members) {
        objects.append_unordered(std::move(run));
    }
    for (ObjectRun& run : results) {
        objects.append_unordered(std::move(run));
    }
    objects.finish_appending();
    if (pending) {
        objects.set_pending_reader(std::move(pending));
    }
    doc.objects = std::move(objects);

    for (const ObjectId id : shared.late_lengths) {
        complete_late_length(doc, context.buffer, id);
    }
    // Objects are stored under the id of their own header, which may lie above the table's largest
    // number; new objects must never take a loaded object's number.
    doc.max_id = std::max(doc.max_id, highest_object_number(doc));
}

PdfResult<PdfDocument> load_document(ByteView input, LoadOptions options) {
    try {
        ReaderContext context;
        context.document = new_document();
        if (options.limits) {
            context.document.limits = options.limits;
        }
        if (options.password) {
            context.password = *options.password;
            options.password->resize(options.password->capacity());
            OPENSSL_cleanse(options.password->data(), options.password->size());
        }
        context.strict_header = options.strict_header;
        context.on_demand = options.on_demand;
        context.borrow_input = options.borrow_input;

        const std::size_t header_at = input.size() >= 5 ? find_first(input, "%PDF-").value_or(0) : 0;
        context.buffer = input.subspan(header_at);
        const ByteView buffer = context.buffer;

        auto version = read_header(buffer, context.strict_header);
        if (!version) {
            return std::unexpected(std::move(version.error()));
        }
        context.document.version = std::move(*version);
        if (auto mark = read_binary_mark(buffer)) {
            context.document.binary_mark = std::move(*mark);
        }

        auto startxref = read_startxref(buffer);
        if (!startxref) {
            return std::unexpected(std::move(startxref.error()));
        }
        context.document.xref_start = *startxref;

        LoadContext chain_context;
        chain_context.buffer = buffer;
        chain_context.budget = context.document.limits;
        auto chain = read_xref_chain(*startxref, chain_context);
        if (!chain) {
            return std::unexpected(std::move(chain.error()));
        }
        context.document.reference_table = std::move(chain->table);
        context.document.max_id = context.document.reference_table.size - 1;
        context.document.trailer = std::move(chain->trailer);

        bool encrypted = false;
        if (context.document.trailer.contains("Encrypt")) {
            // Encrypted files are read on this thread by the decryption path; the filter plays no part.
            auto decrypted = setup_decryption(context);
            if (!decrypted) {
                return std::unexpected(std::move(decrypted.error()));
            }
            encrypted = *decrypted;
        }
        if (encrypted) {
            PdfDocument& doc = context.document;
            doc.max_id = std::max(doc.max_id, highest_object_number(doc));
        } else {
            load_indirect_objects(context, options.filter, options.vet);
        }
        return std::move(context.document);
    } catch (const std::bad_alloc&) {
        return std::unexpected(PdfError::IO{ENOMEM, "out of memory while loading the document"});
    } catch (const std::exception& e) {
        return std::unexpected(PdfError::IO{0, std::string("loading stopped unexpectedly: ") + e.what()});
    } catch (...) {
        return std::unexpected(PdfError::IO{0, "loading stopped unexpectedly"});
    }
}

} // namespace saprel
