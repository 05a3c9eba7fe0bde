// Loading an encrypted file: object spans found by their headers, the password, the decryption state,
// every object decrypted, then object streams expanded from their decrypted containers.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "encryption/document_encryption.hpp"
#include "encryption/encrypted_loading.hpp"
#include "saprel/char_class.hpp"
#include "saprel/object_decryption.hpp"
#include "saprel/object_stream.hpp"

namespace saprel {
namespace {

using kivora_base::SecureBytes;

std::size_t skip_white(ByteView buffer, std::size_t at) {
    while (at < buffer.size() && is_pdf_white_space(buffer[at])) {
        ++at;
    }
    return at;
}

// A non-empty run of decimal digits that fits `max`.
std::optional<std::uint64_t> read_digits(ByteView buffer, std::size_t& at, std::uint64_t max) {
    const std::size_t start = at;
    std::uint64_t value = 0;
    while (at < buffer.size() && buffer[at] >= '0' && buffer[at] <= '9') {
        value = value * 10 + (buffer[at] - '0');
        if (value > max) {
            return std::nullopt;
        }
        ++at;
    }
    if (at == start) {
        return std::nullopt;
    }
    return value;
}

struct ObjectHeader {
    ObjectId id;
    std::size_t after_obj = 0; // position just after "obj"
};

std::optional<ObjectHeader> read_object_header(ByteView buffer, std::size_t at) {
    at = skip_white(buffer, at);
    const auto number = read_digits(buffer, at, 0xFFFFFFFFu);
    if (!number) {
        return std::nullopt;
    }
    at = skip_white(buffer, at);
    const auto generation = read_digits(buffer, at, 0xFFFFu);
    if (!generation) {
        return std::nullopt;
    }
    at = skip_white(buffer, at);
    if (buffer.size() - at < 3 || buffer[at] != 'o' || buffer[at + 1] != 'b' || buffer[at + 2] != 'j') {
        return std::nullopt;
    }
    return ObjectHeader{
        ObjectId{static_cast<std::uint32_t>(*number), static_cast<std::uint16_t>(*generation)}, at + 3};
}

struct CompressedMember {
    std::uint32_t number = 0;
    std::uint32_t container = 0;
    std::uint16_t index = 0;
};

struct FoundHeader {
    std::size_t offset = 0;
    ObjectHeader header;
    std::size_t end = 0; // end of the span
};

// The end of each span: just after the first "endobj" that starts at or after the end of "obj"; without
// one, five bytes before the end of the input (right after "obj" when fewer than six bytes follow it).
// The headers are visited in order of position, so the buffer is searched once over, however many
// objects lack their own "endobj".
void find_span_ends(ByteView buffer, std::vector<FoundHeader>& headers) {
    std::vector<std::size_t> order(headers.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return headers[a].header.after_obj < headers[b].header.after_obj;
    });
    static constexpr std::string_view kEndobj = "endobj";
    const std::string_view text = as_text(buffer);
    // The first "endobj" at or after the previous header's end: still the answer for this header unless
    // it lies before this header's end (none stays none, since the headers come in ascending order).
    std::size_t found = std::string_view::npos;
    bool searched = false;
    for (const std::size_t i : order) {
        const std::size_t from = headers[i].header.after_obj;
        if (!searched || (found != std::string_view::npos && found < from)) {
            found = text.find(kEndobj, from);
            searched = true;
        }
        if (found != std::string_view::npos) {
            headers[i].end = found + kEndobj.size();
        } else if (buffer.size() - from < kEndobj.size()) {
            headers[i].end = from;
        } else {
            headers[i].end = buffer.size() - 5;
        }
    }
}

// Step 1: the span of every in-use object, stored under the id of its own header.
void collect_spans(ReaderContext& context, std::vector<CompressedMember>& compressed) {
    const ByteView buffer = context.buffer;
    std::set<std::uint32_t> taken;
    std::vector<FoundHeader> headers;
    for (const auto& [number, entry] : context.document.reference_table.entries) {
        if (const auto* member = std::get_if<XrefCompressed>(&entry)) {
            compressed.push_back(CompressedMember{number, member->container, member->index});
            continue;
        }
        const auto* normal = std::get_if<XrefNormal>(&entry);
        if (normal == nullptr || !taken.insert(normal->offset).second) {
            continue;
        }
        const std::size_t offset = normal->offset;
        if (offset > buffer.size()) {
            continue;
        }
        if (const auto header = read_object_header(buffer, offset)) {
            headers.push_back(FoundHeader{offset, *header, 0});
        }
    }
    find_span_ends(buffer, headers);

    const LimitBudgetHandle& budget = context.document.limits;
    for (const FoundHeader& found : headers) {
        if (budget) {
            budget->raise_input_length(buffer.size());
            if (!account_parsed_bytes(budget, found.end - found.offset)) {
                continue;
            }
        }
        const ByteView span = buffer.subspan(found.offset, found.end - found.offset);
        context.raw_objects.insert_or_assign(found.header.id, Bytes(span.begin(), span.end()));
    }
}

std::optional<ObjectId> encrypt_reference(const Dictionary& trailer) {
    const PdfObject* value = trailer.find("Encrypt");
    return value != nullptr ? value->as_reference() : std::nullopt;
}

// Whether the trailer's /Encrypt names nothing, as qpdf, poppler and MuPDF all take it: null, or a reference
// to an object the cross-reference table does not hold in use (no entry, a free one) or that is the null
// object. Such a file is not encrypted. (An entry of another generation is not nothing to MuPDF.)
bool encrypt_names_nothing(const ReaderContext& context) {
    const PdfObject* value = context.document.trailer.find("Encrypt");
    if (value == nullptr || value->is_null()) {
        return true;
    }
    const auto id = value->as_reference();
    if (!id) {
        return false;
    }
    const auto entry = context.document.reference_table.entries.find(id->number);
    if (entry == context.document.reference_table.entries.end()) {
        return true;
    }
    if (std::holds_alternative<XrefFree>(entry->second) ||
        std::holds_alternative<XrefUnusableFree>(entry->second)) {
        return true;
    }
    const auto* normal = std::get_if<XrefNormal>(&entry->second);
    if (normal == nullptr) {
        return false;
    }
    if (normal->generation != id->generation) {
        return false;
    }
    if (normal->offset > context.buffer.size()) {
        return false;
    }
    SeenSet seen;
    const auto parsed =
        parse_indirect_object_at(reader_load_context(context), context.buffer, normal->offset, *id, seen);
    return parsed && parsed->object.is_null();
}

// Step 2: the encryption dictionary object into the table.
PdfResult<void> place_encryption_dictionary(ReaderContext& context) {
    auto value = dict_get(context.document.trailer, "Encrypt");
    if (!value || !(*value)->as_reference()) {
        return {};
    }
    const ObjectId id = *(*value)->as_reference();
    if (context.raw_objects.empty()) {
        auto offset = xref_offset(context.document, id);
        if (!offset) {
            return std::unexpected(std::move(offset.error()));
        }
        if (*offset > context.buffer.size()) {
            return std::unexpected(PdfError(PdfError::InvalidOffset{*offset}));
        }
        SeenSet seen;
        auto parsed =
            parse_indirect_object_at(reader_load_context(context), context.buffer, *offset, id, seen);
        if (!parsed) {
            return std::unexpected(std::move(parsed.error()));
        }
        context.document.objects.insert_or_assign(id, std::move(parsed->object));
        return {};
    }
    const auto span = context.raw_objects.find(id);
    if (span == context.raw_objects.end()) {
        return {};
    }
    auto parsed = parse_object_from_bytes(context, span->second);
    if (parsed) {
        context.document.objects.insert_or_assign(id, std::move(parsed->object));
    }
    return {};
}

// Step 4: the handler state from the encryption dictionary and the accepted password bytes.
PdfResult<DecryptionState> build_state(const PdfDocument& document, const SecureBytes& password) {
    if (!has_encrypt_dictionary(document)) {
        return std::unexpected(PdfError(PdfError::NotEncrypted{}));
    }
    auto dict = encrypt_dictionary(document);
    const PdfObject* filter = dict ? (*dict)->find("Filter") : nullptr;
    if (filter == nullptr || !filter->as_name()) {
        return std::unexpected(PdfError(PdfError::DictKey{"Filter"}));
    }
    if (*filter->as_name() != "Standard") {
        return std::unexpected(
            PdfError(PdfError::UnsupportedSecurityHandler{std::string(*filter->as_name())}));
    }
    auto params = read_security_params(document);
    if (!params) {
        return std::unexpected(std::move(params.error()));
    }
    auto file_key = derive_file_key(*params, document, password);
    if (!file_key) {
        return std::unexpected(PdfError(PdfError::Decryption{file_key.error()}));
    }
    DecryptionState state;
    static_cast<SecurityParams&>(state) = std::move(*params);
    state.file_key = std::move(*file_key);
    state.crypt_filters = read_crypt_filters(document);
    if (state.version <= 3) {
        state.crypt_filters.clear();
    }
    if (state.version == 4 || state.version == 5) {
        if (const PdfObject* stmf = (*dict)->find("StmF"); stmf != nullptr && stmf->as_name()) {
            state.stream_filter = std::string(*stmf->as_name());
        }
        if (const PdfObject* strf = (*dict)->find("StrF"); strf != nullptr && strf->as_name()) {
            state.string_filter = std::string(*strf->as_name());
        }
    }
    return state;
}

// Records that an object could not be decrypted; past the cap, failures share one note.
void note_decryption_failure(const PdfDocument& document, ObjectId id, const DecryptionError& error,
                             std::size_t& noted) {
    if (!document.limits) {
        return;
    }
    if (noted < kMaxDecryptionNotes) {
        ++noted;
        document.limits->record_note("object " + std::to_string(id.number) + " " +
                                     std::to_string(id.generation) +
                                     " could not be decrypted: " + error.message());
    } else {
        document.limits->record_note(kFurtherObjectsNotDecrypted);
    }
}

// Step 6: members of object streams, taken from their decrypted containers.
void place_object_stream_members(PdfDocument& document, const std::vector<CompressedMember>& compressed) {
    std::map<std::uint32_t, std::vector<std::uint32_t>> groups;
    for (const CompressedMember& member : compressed) {
        groups[member.container].push_back(member.number);
    }
    for (const auto& [container, numbers] : groups) {
        const auto found = document.objects.find(ObjectId{container, 0});
        if (found == document.objects.end() || found->second.as_stream() == nullptr) {
            continue;
        }
        auto members = expand_object_stream(*found->second.as_stream(), document.limits);
        if (!members) {
            continue;
        }
        for (const std::uint32_t number : numbers) {
            const auto member = members->find(ObjectId{number, 0});
            if (member != members->end()) {
                document.objects.insert_or_assign(ObjectId{number, 0}, member->second);
            }
        }
    }
}

} // namespace

PdfResult<bool> setup_decryption(ReaderContext& context) {
    PdfDocument& document = context.document;
    if (encrypt_names_nothing(context)) {
        dict_remove(document.trailer, "Encrypt");
        return false;
    }
    std::vector<CompressedMember> compressed;
    collect_spans(context, compressed);

    if (auto placed = place_encryption_dictionary(context); !placed) {
        return std::unexpected(std::move(placed.error()));
    }
    // A value that is no dictionary, or a reference to an object that could not be read or is none, cannot
    // say how the file is encrypted (qpdf refuses it too).
    if (const PdfObject* value = document.trailer.find("Encrypt"); value != nullptr) {
        const PdfObject* target = value;
        if (const auto id = value->as_reference()) {
            const auto placed = document.objects.find(*id);
            if (placed == document.objects.end()) {
                return std::unexpected(PdfError(PdfError::ObjectNotFound{*id}));
            }
            target = &placed->second;
        }
        if (target->as_dictionary() == nullptr) {
            return std::unexpected(PdfError(PdfError::ObjectType{"Dictionary", object_kind_name(*target)}));
        }
    }

    auto accepted = authenticate_password(document, "");
    if (!accepted) {
        if (!context.password) {
            return true;
        }
        accepted = authenticate_password(document, *context.password);
        if (!accepted) {
            return std::unexpected(PdfError(PdfError::InvalidPassword{}));
        }
    }

    auto state = build_state(document, *accepted);
    accepted->reset();
    if (!state) {
        return std::unexpected(std::move(state.error()));
    }
    context.decryption = std::make_shared<const DecryptionState>(std::move(*state));
    const DecryptionState& decryption = *context.decryption;

    const std::optional<ObjectId> encrypt_id = encrypt_reference(document.trailer);
    std::size_t noted = 0;
    for (const auto& [id, span] : context.raw_objects) {
        if (encrypt_id && id == *encrypt_id) {
            continue;
        }
        auto parsed = parse_object_from_bytes(context, span);
        if (!parsed) {
            continue;
        }
        if (auto done = decrypt_object_tree(decryption, id, parsed->object); !done) {
            note_decryption_failure(document, id, done.error(), noted);
        }
        document.objects.insert_or_assign(parsed->id, std::move(parsed->object));
    }

    place_object_stream_members(document, compressed);

    document.encryption_state = context.decryption;
    if (encrypt_id) {
        document.objects.erase(*encrypt_id);
    }
    dict_remove(document.trailer, "Encrypt");
    document.max_id = std::max(document.max_id, highest_object_number(document));
    return true;
}

PdfResult<void> decrypt_fetched_object(const ReaderContext& context, ObjectId id, PdfObject& object) {
    if (!context.decryption) {
        return {};
    }
    const std::optional<ObjectId> encrypt_id = encrypt_reference(context.document.trailer);
    if (!encrypt_id || *encrypt_id == id) {
        return {};
    }
    if (auto done = decrypt_object_tree(*context.decryption, id, object); !done) {
        return std::unexpected(PdfError(PdfError::Decryption{done.error()}));
    }
    return {};
}

} // namespace saprel
