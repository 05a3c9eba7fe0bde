/*
 * Loads a PDF and reports, as sentences, where the loaded document may differ from what the file
 * holds or from what other PDF readers would show. check_object_graph loads the bytes while
 * capturing the encoded object streams, then gives the document, the load notes and the captures
 * to a Check, whose run() works through its steps in a fixed order. Earlier steps fill state that
 * later ones read: the containers to skip, the member lists, the independently read
 * cross-reference entries and the ranges of stream data. Trouble met in those steps becomes a
 * finding; a failed first load is what gives an error result.
 */
#include "redaction_core/objstm_check/object_graph_check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include "base/utf.hpp"
#include "raw_scan.hpp"
#include "redaction_core/inflate/decode_status_text.hpp"
#include "redaction_core/inflate/raw_value.hpp"
#include "redaction_core/inflate/xref_section.hpp"
#include "redaction_core/inspect/reachable.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/object_decryption.hpp"
#include "saprel/object_stream.hpp"
#include "saprel/reader.hpp"
#include "saprel/walks.hpp"

namespace redaction_core::objstm_check {

using saprel::ObjectId;
using saprel::PdfObject;

namespace {

// Both limits count decoded bytes. check_object_streams carries the total from stream to stream,
// and check_object_stream takes the smaller of what is left and the per-stream limit.
constexpr std::uint64_t kRedecodeTotal = 536870912;     // 512 MiB per check
constexpr std::uint64_t kRedecodePerStream = 134217728; // 128 MiB per object stream
// Compared in walk_chain with the number of distinct offsets visited, /XRefStm offsets included.
constexpr std::size_t kMaxChainSections = 4096;
// This limit and the next are tested with > before an object is examined, so the object that
// crosses one is still examined in full: the 2097152nd object is examined, the one after it is
// not.
constexpr std::uint64_t kMaxExaminedObjects = 2097151;
constexpr std::uint64_t kMaxScannedDictionaryBytes = 268435455;
// Matched as the end of a load note. If the loader's wording changed, the note would no longer be
// dropped and encrypted_view would give up on the whole view.
constexpr std::string_view kGenericObjectStreamNote = "an object stream could not be read";

// The local static is built on the first call, which C++ makes thread-safe. check_object_graph
// holds the lock from its first load to its return, so checks run one at a time.
std::mutex& object_graph_lock() {
    static std::mutex lock;
    return lock;
}

// Stores texts up to kMaxStoredFindings but counts those beyond it too. With a cap of 3 and 5
// pushes, finish() returns 4 lines, the last being "and 2 more", so a result can be one line
// longer than the cap. finish() moves the texts out, so it is the last call on the object.
struct Findings {
    std::vector<std::string> stored;
    std::size_t count = 0;

    void push(std::string text) {
        if (stored.size() < kMaxStoredFindings) stored.push_back(std::move(text));
        ++count;
    }
    std::vector<std::string> finish() && {
        if (count > kMaxStoredFindings)
            stored.push_back("and " + std::to_string(count - kMaxStoredFindings) + " more");
        return std::move(stored);
    }
};

std::string str(std::uint64_t n) {
    return std::to_string(n);
}

// Texts of one object number joined by "; " in note order, by ascending number.
std::map<std::uint32_t, std::string> group_notes_by_object(const std::vector<saprel::LoadNote>& notes) {
    std::map<std::uint32_t, std::string> groups;
    for (const saprel::LoadNote& note : notes) {
        // The key is the number alone, so notes for different generations of one number share a
        // text. Callers treat number 0 as the group that concerns the file as a whole.
        auto [it, inserted] = groups.try_emplace(note.id.number, note.text);
        if (!inserted) it->second += "; " + note.text;
    }
    return groups;
}

// In the view with encryption set aside the object streams are still encrypted, so a general note
// that one could not be read is expected there. Left in, it would form group 0 and encrypted_view
// would reject the view for that reason alone. Notes that name an object are kept.
std::vector<saprel::LoadNote> drop_generic_object_stream_notes(std::vector<saprel::LoadNote> notes) {
    std::erase_if(notes, [](const saprel::LoadNote& note) {
        return note.id == ObjectId{0, 0} && note.text.ends_with(kGenericObjectStreamNote);
    });
    return notes;
}

bool is_object_stream(const PdfObject& object) {
    const saprel::Stream* stream = object.as_stream();
    return stream != nullptr && saprel::dict_has_type(stream->dict, "ObjStm");
}

// Lists the object streams that made it into the loaded document. A stream the loader dropped is
// not here and is reported through its load note, if it has one.
std::vector<ObjectId> object_stream_ids(const saprel::PdfDocument& document) {
    std::vector<ObjectId> ids;
    for (const auto& [id, object] : document.objects) {
        if (is_object_stream(object)) ids.push_back(id);
    }
    return ids;
}

// Overwrites every "/Encrypt" that ends at a white-space or delimiter byte (or the end) with "/NoCrypt".
bool set_encrypt_aside(std::string& bytes) {
    // The key and its replacement are both 8 bytes long. A different length would shift what
    // follows and make the byte offsets in the cross-reference data wrong.
    constexpr std::string_view key = "/Encrypt";
    bool rewritten = false;
    for (std::size_t p = bytes.find(key); p != std::string::npos; p = bytes.find(key, p)) {
        const std::size_t end = p + key.size();
        // "/Encrypt 5 0 R" is rewritten, while "/EncryptMetadata" stays because its next byte, M,
        // continues the name.
        const bool ends = end >= bytes.size() ||
                          saprel::is_pdf_white_space(static_cast<std::uint8_t>(bytes[end])) ||
                          saprel::is_pdf_delimiter(static_cast<std::uint8_t>(bytes[end]));
        if (ends) {
            bytes.replace(p, key.size(), "/NoCrypt");
            rewritten = true;
        }
        p = end;
    }
    return rewritten;
}

// Made for one run: run() is callable on an rvalue and moves the findings out. The document is
// held by reference and bytes_ and view_ borrow the caller's bytes, so both must outlive the
// object. The notes and captures are owned. Offsets used with view_ count from its own start, and
// its size may differ from that of bytes_.
class Check {
public:
    Check(saprel::ByteView bytes, saprel::PdfDocument& document, std::vector<saprel::LoadNote> notes,
          CapturedObjectStreams captured)
        : bytes_(bytes), document_(document), notes_(std::move(notes)), captured_(std::move(captured)),
          view_(inflate::view_from_header(saprel::as_text(bytes))) {}

    // The order matters. encrypted_view fills the captures and messages that check_object_streams
    // needs; the steps up to check_object_streams fill skipped_ and member_lists_, and
    // independent_read sets encrypt_id_, all for check_table_entries. That step in turn records
    // the stream data ranges, without which find_unlisted_objects would take text inside streams
    // for object headers.
    std::vector<std::string> run() && {
        const std::vector<ObjectId> streams = object_stream_ids(document_);
        if (document_.encryption_state && !streams.empty()) encrypted_view(streams);
        ids_only_load(streams);
        findings_about_what_was_not_read();
        check_object_streams(streams);
        independent_read();
        // One finding stands for the failed ids-only load. check_table_entries then leaves out its
        // "could not be read" finding, which it would have no sound basis for.
        if (ids_error_)
            findings_.push("it could not be confirmed which objects were read from their own place in "
                           "the file (" +
                           *ids_error_ + ")");
        check_table_entries();
        compare_with_independent_read();
        find_unlisted_objects();
        check_first_page_hint();
        check_objects_left_undecrypted();
        return std::move(findings_).finish();
    }

private:
    // --- step 3: the encrypted view ----------------------------------------------------------------------

    void note_for_each_object_stream(const std::vector<ObjectId>& streams, const std::string& text) {
        // Gives the same reason to the whole list when the view as such is unusable. Nothing is
        // pushed here: check_object_streams turns the messages into findings.
        for (const ObjectId& id : streams)
            encrypted_messages_[id.number] = text;
    }

    // Gets the encoded but decrypted contents of the object streams in an encrypted file. It loads
    // a copy of the bytes with /Encrypt renamed, so that the loader captures the streams as they
    // stand, then decrypts them one by one with the encryption state of the real document. A
    // stream ends up either in captured_ or with a reason in encrypted_messages_.
    void encrypted_view(const std::vector<ObjectId>& streams) {
        const std::string prefix = "could not be read in encrypted form: ";
        std::string copy(saprel::as_text(bytes_));
        if (copy.size() < 8 || !set_encrypt_aside(copy)) {
            note_for_each_object_stream(streams, prefix + "no plain /Encrypt entry to set aside");
            return;
        }
        auto [view_report, view_captured] = load_with_capture(saprel::as_bytes(copy));
        if (!view_report.result) {
            note_for_each_object_stream(streams, prefix + "the unencrypted view failed to load (" +
                                                     view_report.result.error().message() + ")");
            return;
        }
        const saprel::PdfDocument& view = *view_report.result;
        // set_encrypt_aside searches for the plain spelling. PDF allows escapes in names, so a key
        // written /Encryp#74 passes the byte search and can still be Encrypt once parsed.
        if (view.encryption_state || view.trailer.contains("Encrypt")) {
            note_for_each_object_stream(streams, prefix + "the unencrypted view still looked encrypted");
            return;
        }
        const auto groups = group_notes_by_object(drop_generic_object_stream_notes(view_report.notes));
        // What is left under number 0 concerns the view as a whole, so no stream from it is used,
        // even one that was captured.
        if (const auto whole = groups.find(0); whole != groups.end()) {
            note_for_each_object_stream(streams, prefix + whole->second);
            return;
        }
        for (const ObjectId& id : streams) {
            if (const auto group = groups.find(id.number); group != groups.end()) {
                encrypted_messages_[id.number] = prefix + "it " + group->second;
                continue;
            }
            const auto record = view_captured.find(id);
            if (record == view_captured.end()) {
                encrypted_messages_[id.number] = "was not captured from the unencrypted view";
                continue;
            }
            // The stream is rebuilt from its type and the captured filter, parameters and data,
            // with nothing else from the view's dictionary. Its content stays compressed: the
            // decryption below removes the encryption, and check_object_stream undoes the filter
            // later.
            saprel::Stream stream;
            stream.dict = saprel::new_dictionary();
            saprel::dict_set_name(stream.dict, "Type", "ObjStm");
            if (record->second.filter) saprel::dict_set(stream.dict, "Filter", *record->second.filter);
            if (record->second.decode_parms)
                saprel::dict_set(stream.dict, "DecodeParms", *record->second.decode_parms);
            saprel::stream_set_content(stream, record->second.data);
            PdfObject object(std::move(stream));
            // The id goes in as well because in the older PDF encryption schemes an object's key
            // is derived from its number and generation.
            if (auto decrypted = saprel::decrypt_object_tree(*document_.encryption_state, id, object);
                !decrypted) {
                encrypted_messages_[id.number] =
                    "could not be decrypted (" + decrypted.error().message() + ")";
                continue;
            }
            saprel::Stream* plain = object.as_stream();
            if (plain == nullptr) {
                encrypted_messages_[id.number] = "could not be decrypted";
                continue;
            }
            // Replaces whatever the first load captured under this id, so that check_object_stream
            // can treat streams of encrypted and plain files alike.
            captured_[id] = CapturedObjectStream{record->second.filter, record->second.decode_parms,
                                                 std::move(plain->content)};
        }
    }

    // --- step 4: the ids-only load -----------------------------------------------------------------------

    void ids_only_load(const std::vector<ObjectId>& streams) {
        // A second load whose ids tell object_loaded what was read under ids_only_filter. It is
        // left out for an opened encrypted file, and where there are neither object streams nor
        // captures; object_loaded then asks the document itself.
        if (document_.encryption_state || (streams.empty() && captured_.empty())) return;
        saprel::LoadOptions options;
        options.filter = ids_only_filter;
        auto loaded = saprel::load_document(bytes_, std::move(options));
        if (!loaded) {
            ids_error_ = loaded.error().message();
            return;
        }
        // Set before the loop so that a load that yields no objects gives an empty set, which
        // object_loaded must tell apart from a load that did not run.
        loaded_ids_.emplace();
        for (const auto& [id, object] : loaded->objects)
            loaded_ids_->insert(id);
    }

    // --- step 5 --------------------------------------------------------------------------------------------

    void findings_about_what_was_not_read() {
        if (!document_.encryption_state && document_.trailer.contains("Encrypt")) {
            findings_.push(
                "the file is encrypted and could not be opened (a password is needed), so none of it was "
                "read");
        }
        for (const auto& [number, text] : group_notes_by_object(notes_)) {
            // Entries that point into a skipped container are passed over in check_table_entries,
            // so an unread stream gives one finding here and not another for each of its members.
            skipped_.insert(number);
            if (number == 0) {
                findings_.push(text + ", so what the file holds was not all read");
            } else {
                findings_.push("object stream " + str(number) + " " + text +
                               ", so what it holds was not read");
            }
        }
    }

    // --- step 6: object streams ----------------------------------------------------------------------------

    void check_object_streams(const std::vector<ObjectId>& streams) {
        // Passed on by reference, so what one stream decodes is gone for the next. Once it reaches
        // 0 the streams that follow are reported as not checked.
        std::uint64_t budget = kRedecodeTotal;
        for (const ObjectId& id : streams) {
            const std::string n = str(id.number);
            if (document_.encryption_state) {
                std::optional<std::string> message;
                // The message from encrypted_view comes first because it gives the more exact
                // reason. A stream with neither a message nor a capture gets the general one.
                if (const auto it = encrypted_messages_.find(id.number); it != encrypted_messages_.end()) {
                    message = it->second;
                } else if (!captured_.contains(id)) {
                    message = "could not be obtained";
                }
                if (message) {
                    skipped_.insert(id.number);
                    findings_.push("object stream " + n + " is in an encrypted file and " + *message +
                                   ", so it could not be checked");
                    continue;
                }
            }
            if (budget == 0) {
                skipped_.insert(id.number);
                findings_.push(
                    "object stream " + n +
                    " was not checked: the file's object streams are too large to decode again in full");
                continue;
            }
            if (auto problem = check_object_stream(id, budget)) {
                skipped_.insert(id.number);
                findings_.push("object stream " + n + " " + *problem);
            }
        }
    }

    // A problem that stops the check of one object stream, or none.
    std::optional<std::string> check_object_stream(const ObjectId& id, std::uint64_t& budget) {
        // Decodes the captured data again, checks the header, expands the members and compares
        // them with the loaded objects. A returned text stops the check of this stream and puts it
        // in skipped_. Lesser trouble, such as a wrong /N, is pushed as a finding and the check
        // goes on.
        const auto record = captured_.find(id);
        if (record == captured_.end()) return "was not captured at load, so it could not be checked";
        // at() throws for an unknown id, and as_stream() must not be null here. Both hold because
        // the ids come from object_stream_ids on this same document.
        const saprel::Dictionary& dict = document_.objects.at(id).as_stream()->dict;

        // With 100 MiB of the total left, this stream may decode to 100 MiB, not 128.
        const std::uint64_t limit = std::min(budget, kRedecodePerStream);
        saprel::Stream encoded;
        encoded.dict = dict;
        // The filter entries must describe the captured data, so they come from the capture and
        // not from the loaded dictionary. Removing them first matters when the capture has none: a
        // filter left behind would be applied to data that does not use it.
        saprel::dict_remove(encoded.dict, "Filter");
        saprel::dict_remove(encoded.dict, "DecodeParms");
        if (record->second.filter) saprel::dict_set(encoded.dict, "Filter", *record->second.filter);
        if (record->second.decode_parms)
            saprel::dict_set(encoded.dict, "DecodeParms", *record->second.decode_parms);
        saprel::stream_set_content(encoded, record->second.data);
        saprel::DecodedStream decoded = saprel::decode_stream_bounded(document_, encoded, limit);
        encoded = {};
        const std::uint64_t length = decoded.bytes.size();
        const std::uint64_t before = budget;
        // Output of a failed decode is charged too, and min() keeps the unsigned budget from
        // wrapping. With 50 MiB left the limit is also 50 MiB, so a stream that fills it leaves 0
        // and those after it are not decoded.
        budget -= std::min(budget, length);
        if (decoded.status != saprel::DecodeStatus::Complete) {
            if (length >= limit && before < kRedecodePerStream) budget = 0;
            return "could not be decoded in full: " +
                   std::string(inflate::decode_status_text(decoded.status));
        }

        const std::string_view data(reinterpret_cast<const char*>(decoded.bytes.data()),
                                    decoded.bytes.size());
        const PdfObject* first_value = dict.find("First");
        const auto first = first_value != nullptr ? first_value->as_integer() : std::nullopt;
        // The sign is tested before the cast, since a negative value would turn into a huge
        // unsigned one. /First may equal the length but not pass it: 10 is refused for 8 decoded
        // bytes. The bytes before it must be valid UTF-8, so that the lossy conversion in
        // check_header has nothing to replace.
        if (!first || *first < 0 || static_cast<std::uint64_t>(*first) > length ||
            !kivora_base::utf8_is_valid(data.substr(0, static_cast<std::size_t>(*first)))) {
            return "has an unreadable object list";
        }
        std::vector<std::uint32_t> header_numbers;
        if (auto problem = check_header(data, static_cast<std::uint64_t>(*first), header_numbers))
            return problem;

        // Carries /N and /First but no filter, as the bytes are already decoded. first_value
        // cannot be null here, because first was read through it.
        saprel::Stream plain;
        if (const PdfObject* n = dict.find("N")) saprel::dict_set(plain.dict, "N", *n);
        saprel::dict_set(plain.dict, "First", *first_value);
        // Moves the bytes that data points into, so data must not be used from here on.
        // header_numbers holds plain numbers and is unaffected.
        saprel::stream_set_content(plain, std::move(decoded.bytes));
        auto members = saprel::expand_object_stream_default(plain);
        if (!members) return "has an unreadable object list (" + members.error().message() + ")";
        // Current readers end such a member at the next one's place, older ones read on into it.
        for (const std::uint32_t number : members->cut_at_next()) {
            findings_.push("object " + str(number) + " in object stream " + str(id.number) +
                           " runs on into the next member with nothing between them, so readers differ on "
                           "where it ends");
        }

        const PdfObject* declared_value = dict.find("N");
        const auto declared = declared_value != nullptr ? declared_value->as_integer() : std::nullopt;
        // A missing, negative or non-integer /N is reported like a wrong count: /N 5 with 4
        // readable members gives "declares 5 objects but 4 could be read". The members that were
        // read are still compared below.
        if (!declared || *declared < 0 || static_cast<std::uint64_t>(*declared) != members->size()) {
            findings_.push("object stream " + str(id.number) + " declares " +
                           (declared ? std::to_string(*declared) : std::string("an unreadable number of")) +
                           " objects but " + str(members->size()) + " could be read");
        }
        // Compares a member when the loaded table places its number in this very stream. If a
        // later update moved object 7 to a place of its own, the old copy here is passed over,
        // since it is meant to differ.
        for (const auto& [member_id, member] : *members) {
            const auto entry = document_.reference_table.entries.find(member_id.number);
            if (entry == document_.reference_table.entries.end()) continue;
            const auto* compressed = std::get_if<saprel::XrefCompressed>(&entry->second);
            if (compressed == nullptr || compressed->container != id.number) continue;
            const auto loaded = document_.objects.find(member_id);
            if (loaded == document_.objects.end() || !(loaded->second == member)) {
                findings_.push("object " + str(member_id.number) + " in object stream " + str(id.number) +
                               " was lost or altered while loading");
            }
        }
        // Reached when the stream passed the steps that can stop its check. The numbers stay in
        // header order, so check_table_entries can use an entry's index as the position in this
        // list.
        member_lists_[id.number] = std::move(header_numbers);
        return std::nullopt;
    }

    // The (object number, offset) pairs before /First, split at Unicode white space.
    static std::optional<std::string> check_header(std::string_view data, std::uint64_t first,
                                                   std::vector<std::uint32_t>& numbers) {
        // Appends the object numbers in header order and returns a problem or none. With /First 10
        // the header "11 0 12 9 " gives the numbers 11 and 12, whose members start at bytes 10 and
        // 19, so the data must be longer than 19 bytes. On failure numbers may be partly filled;
        // the caller then drops it.
        const std::u16string header = kivora_base::utf8_to_utf16_lossy(data.substr(0, first));
        const auto is_space = [](char16_t c) {
            return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                   (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
                   c == 0x3000;
        };
        // Takes decimal digits with an optional leading plus sign. An empty token, a lone "+", a
        // minus sign or a value above max gives none.
        const auto parse = [](std::u16string_view token, std::uint64_t max) -> std::optional<std::uint64_t> {
            if (!token.empty() && token[0] == u'+') token.remove_prefix(1);
            if (token.empty()) return std::nullopt;
            std::uint64_t value = 0;
            for (const char16_t c : token) {
                if (c < u'0' || c > u'9') return std::nullopt;
                const std::uint64_t digit = c - u'0';
                // Tests before multiplying, so value cannot overflow. With max 4294967295 and
                // value 429496729, the digit 5 passes because (max - 5) / 10 is 429496729, and the
                // digit 6 fails because (max - 6) / 10 is 429496728.
                if (value > (max - digit) / 10) return std::nullopt;
                value = value * 10 + digit;
            }
            return value;
        };
        std::vector<std::u16string_view> tokens;
        const std::u16string_view text(header);
        for (std::size_t p = 0; p < text.size();) {
            while (p < text.size() && is_space(text[p]))
                ++p;
            // A comment line (qpdf's QDF files write one before the first member) is no token.
            if (p < text.size() && text[p] == u'%') {
                // Stops on the line end, which the next pass skips as white space. A % inside a
                // token, as in "12%x", does not start a comment here; parse refuses that token.
                while (p < text.size() && text[p] != u'\n' && text[p] != u'\r')
                    ++p;
                continue;
            }
            std::size_t end = p;
            while (end < text.size() && !is_space(text[end]))
                ++end;
            // Empty when white space ran to the end of the header, which must not count as a token
            // or the pairs would no longer come out even.
            if (end > p) tokens.push_back(text.substr(p, end - p));
            p = end;
        }
        if (tokens.size() % 2 != 0) return "has an unreadable object list";
        std::optional<std::uint64_t> previous;
        for (std::size_t i = 0; i < tokens.size(); i += 2) {
            const auto number = parse(tokens[i], std::numeric_limits<std::uint32_t>::max());
            const auto offset = parse(tokens[i + 1], std::numeric_limits<std::uint64_t>::max());
            if (!number || !offset) return "has an unreadable object list";
            numbers.push_back(static_cast<std::uint32_t>(*number));
            std::uint64_t at = 0;
            // An overflowing sum is set to the largest value, which the test below then refuses as
            // lying outside the data.
            if (__builtin_add_overflow(first, *offset, &at)) at = std::numeric_limits<std::uint64_t>::max();
            // Offsets must rise strictly: 0, 9, 9 fails at the second 9. A member must also start
            // before the end of the data, so one placed exactly at the end is refused.
            if ((previous && *offset <= *previous) || at >= data.size()) {
                return "has member offsets that overlap, run backwards or leave the data";
            }
            previous = offset;
        }
        return std::nullopt;
    }

    // --- step 7: the independent cross-reference read
    // -------------------------------------------------------

    void independent_read() {
        // An empty independent_failure_ means success, so the texts walk_chain returns must not be
        // empty. After a failure independent_ can hold part of the entries, which is why later
        // steps look at the failure text before using it.
        auto failure = walk_chain();
        if (failure) {
            independent_failure_ = std::move(*failure);
            return;
        }
        // Free entries stay in the map: they still say that a number is listed (compare_with_independent_read
        // passes over them).
    }

    // Returns a failure text, or none with offset set. It takes the last "%%EOF", which must lie
    // in the final 512 bytes, and looks for the keyword shortly before it.
    std::optional<std::string> startxref_offset(std::uint64_t& offset) const {
        const std::size_t window = std::min<std::size_t>(512, view_.size());
        const std::size_t eof = view_.rfind("%%EOF");
        // The tests run in this order because npos must be ruled out first. The minimum of 26
        // keeps eof - back below from wrapping, as back goes up to 25.
        if (eof == std::string_view::npos || eof < view_.size() - window || eof < 26) return "no startxref";
        std::optional<std::size_t> startxref;
        // Nearest position first. In "startxref\n1234\n%%EOF" the keyword begins 9 + 1 + 4 + 1 =
        // 15 bytes before the marker. The range leaves up to 16 bytes for the number and the white
        // space around it.
        for (std::size_t back = 9; back <= 25 && !startxref; ++back) {
            if (view_.substr(eof - back, 9) == "startxref") startxref = eof - back;
        }
        if (!startxref) return "no startxref";
        inflate::RawCursor cursor{view_, *startxref + 9};
        const auto value = inflate::read_unsigned(cursor);
        if (!value) return "unreadable startxref";
        offset = *value;
        return std::nullopt;
    }

    std::optional<std::string> insert_entries(const inflate::XrefSection& section) {
        // Stops at the first refused entry and leaves the earlier ones in the map. walk_chain
        // calls this from the newest section to the oldest, with the entries of an /XRefStm going
        // in before those of the section that names it. Changing that order can change which entry
        // a repeated number ends up with.
        for (const auto& [number, entry] : section.entries) {
            if (auto inserted = inflate::insert_xref_entry(independent_, number, entry); !inserted) {
                return std::move(inserted.error());
            }
        }
        return std::nullopt;
    }

    // Follows the cross-reference sections from startxref through /Prev. It returns none when the
    // chain ends and a text when a section or link cannot be read. One budget is shared by the
    // whole walk.
    std::optional<std::string> walk_chain() {
        std::uint64_t offset = 0;
        if (auto failure = startxref_offset(offset)) return failure;
        std::set<std::uint64_t> visited;
        inflate::XrefBudget budget;
        bool first_section = true;
        for (;;) {
            // An offset seen before ends the walk as a success, so a loop stops: 900 with /Prev
            // 100, and 100 with /Prev 900, reads both sections once.
            if (!visited.insert(offset).second) return std::nullopt;
            if (visited.size() > kMaxChainSections) return inflate::too_many_sections();
            auto section = inflate::parse_xref_section(view_, document_, offset, budget, independent_);
            if (!section) return std::move(section.error());
            const kivora_base::JsonValue& trailer = section->trailer;
            if (first_section) {
                // Taken from the section startxref points to. The keys of this trailer keep their
                // slash, unlike those of document_.trailer. An encryption dictionary written
                // directly in the trailer is not a string here, so encrypt_id_ stays empty.
                const kivora_base::JsonValue* encrypt = trailer.find("/Encrypt");
                if (encrypt != nullptr && encrypt->is_string())
                    encrypt_id_ = inflate::parse_reference_text(encrypt->as_string());
                first_section = false;
            }
            if (const kivora_base::JsonValue* xref_stm = trailer.find("/XRefStm");
                xref_stm != nullptr && !xref_stm->is_null()) {
                const auto stm_offset = inflate::json_non_negative_integer(*xref_stm);
                if (!stm_offset) return "unreadable /XRefStm";
                // A stream already visited is passed over without ending the walk. Its offset
                // joins the same set, so a later /Prev that leads to it does end the walk.
                if (visited.insert(*stm_offset).second) {
                    auto stm =
                        inflate::parse_xref_section(view_, document_, *stm_offset, budget, independent_);
                    if (!stm) return std::move(stm.error());
                    if (auto failure = insert_entries(*stm)) return failure;
                }
            }
            if (auto failure = insert_entries(*section)) return failure;
            const kivora_base::JsonValue* prev = trailer.find("/Prev");
            if (prev == nullptr || prev->is_null()) return std::nullopt;
            const auto prev_offset = inflate::json_non_negative_integer(*prev);
            if (!prev_offset) return "unreadable /Prev";
            offset = *prev_offset;
        }
    }

    // --- step 9: the loader's table against the file
    // --------------------------------------------------------

    bool object_loaded(const ObjectId& id) const {
        // The ids-only load answers when there was one, since the document may also hold the
        // object because an object stream supplied it.
        if (loaded_ids_) return loaded_ids_->contains(id);
        return document_.objects.contains(id);
    }

    void check_table_entries() {
        // Tests the loader's entries against the file: a compressed entry must name the right slot
        // of its object stream, and a normal one must point at a matching object header. Entries
        // of other kinds are passed over.
        for (const auto& [number, entry] : document_.reference_table.entries) {
            if (const auto* compressed = std::get_if<saprel::XrefCompressed>(&entry)) {
                if (skipped_.contains(compressed->container)) continue;
                const auto list = member_lists_.find(compressed->container);
                // The index counts from 0 and is bounds-checked before use. With the list 11, 12,
                // 15, object 15 at index 2 passes and at index 1 is reported. A container with no
                // list that is not in skipped_ is reported as well.
                if (list != member_lists_.end() && compressed->index < list->second.size() &&
                    list->second[compressed->index] == number) {
                    continue;
                }
                findings_.push("object " + str(number) + " is recorded as entry " + str(compressed->index) +
                               " of object stream " + str(compressed->container) +
                               ", which does not hold it there");
                continue;
            }
            const auto* normal = std::get_if<saprel::XrefNormal>(&entry);
            if (normal == nullptr) continue;
            const ObjectId id{number, normal->generation};
            const auto header_end = object_header_end(view_, normal->offset, number, normal->generation);
            if (!header_end) {
                findings_.push("the cross-reference table puts object " + str(number) +
                               " where no such object starts");
            } else if (!ids_error_ && !object_loaded(id) &&
                       !(independent_failure_.empty() && encrypt_id_ == std::optional<ObjectId>(id))) {
                // Left out after a failed ids-only load, which run() reports once. The object the
                // trailer names as /Encrypt is excused too, as it may be missing from the loaded
                // objects although its header is in place; that needs a successful independent
                // read.
                findings_.push("object " + str(number) +
                               " is listed in the cross-reference table but could not be read");
            }
            check_stream_end(number, header_end);
        }
    }

    void check_stream_end(std::uint32_t number, std::optional<std::uint64_t> header_end) {
        // Once a limit is passed, one finding covers the remaining objects. The flag also turns
        // off find_unlisted_objects, because the stream ranges it depends on are then incomplete.
        if (stream_check_stopped_) return;
        if (examined_objects_ > kMaxExaminedObjects || scanned_bytes_ > kMaxScannedDictionaryBytes) {
            findings_.push(
                "the file has too many objects to check that every stream ends where its /Length says, so "
                "that was not checked for the rest");
            stream_check_stopped_ = true;
            return;
        }
        if (!header_end) return;
        ++examined_objects_;
        if (auto problem = stream_end_problem(*header_end)) {
            findings_.push("stream object " + str(number) + "'s " + *problem +
                           ", so it could not be checked");
        }
    }

    std::uint64_t skip_space(std::uint64_t position) const {
        inflate::RawCursor cursor{view_, position};
        inflate::skip_space(cursor);
        return cursor.position;
    }

    // Checks that a stream's declared length leads to its endstream keyword. None means the end is
    // right or the object is no stream. The ranges of data it meets are kept in stream_data_ for
    // find_unlisted_objects.
    std::optional<std::string> stream_end_problem(std::uint64_t header_end) {
        const std::uint64_t dict_start = skip_space(header_end);
        // substr throws when its start lies past the end, so the start is clamped. An object that
        // does not open with "<<", such as an array or a number, has no stream to check.
        if (view_.substr(std::min<std::uint64_t>(dict_start, view_.size()), 2) != "<<") return std::nullopt;
        LengthEntry length;
        std::uint64_t p = dict_start;
        if (!scan_dictionary(view_, p, 0, length_key_visitor(view_, length))) {
            // Where the scan stopped is not used, so the whole rest of the file is charged.
            // Repeated broken dictionaries therefore reach the byte limit soon.
            scanned_bytes_ += view_.size() - dict_start;
            return "has a dictionary that could not be read to its end";
        }
        scanned_bytes_ += p - dict_start;
        p = skip_space(p);
        if (view_.substr(p, 6) != "stream") return std::nullopt;
        p += 6;
        while (p < view_.size() && (view_[p] == ' ' || view_[p] == '\t'))
            ++p;
        const auto data_start = skip_line_end(view_, p);
        if (!data_start) return "has no end-of-line after its stream keyword";

        std::uint64_t declared = 0;
        switch (length.kind) {
        case LengthEntry::Kind::Absent:
        case LengthEntry::Kind::Unusable:
            return "has no usable /Length";
        case LengthEntry::Kind::Direct:
            declared = length.value;
            break;
        case LengthEntry::Kind::Reference: {
            // An indirect /Length is looked up among the loaded objects under its exact number and
            // generation, and must be an integer there.
            const auto it = document_.objects.find(ObjectId{length.number, length.generation});
            const auto value = it != document_.objects.end() ? it->second.as_integer() : std::nullopt;
            if (!value || *value < 0) return "has a /Length that is not a readable integer";
            declared = static_cast<std::uint64_t>(*value);
            break;
        }
        }
        const std::string bad_end = "/Length does not end at its endstream (data beyond the declared length "
                                    "is read by other PDF readers)";
        // Subtracting avoids the overflow that adding a huge length to data_start could cause.
        // With 1000 bytes and data from byte 900, a length of 100 passes and 101 does not.
        if (declared > view_.size() - *data_start) return bad_end;
        // Recorded before the keyword is tested, so the declared range counts as stream data even
        // when the end turns out wrong.
        stream_data_.emplace_back(*data_start, *data_start + declared);
        std::uint64_t end = *data_start + declared;
        // One line end between the data and the keyword is accepted but not required. The byte
        // after the keyword must be white space, a delimiter or the end of the file, so
        // "endstreams" does not pass.
        end = skip_line_end(view_, end).value_or(end);
        const std::uint64_t after = end + 9;
        if (view_.substr(end, 9) != "endstream" ||
            (after < view_.size() && !saprel::is_pdf_white_space(static_cast<std::uint8_t>(view_[after])) &&
             !saprel::is_pdf_delimiter(static_cast<std::uint8_t>(view_[after])))) {
            return bad_end;
        }
        return std::nullopt;
    }

    // --- step 10
    // ---------------------------------------------------------------------------------------------

    void compare_with_independent_read() {
        if (!independent_failure_.empty()) {
            findings_.push("the cross-reference data could not be read independently (" +
                           independent_failure_ +
                           "), so it could not be checked that every object was loaded");
            return;
        }
        const auto& table = document_.reference_table.entries;
        // Entries must agree in kind as well as in place: offset and generation for an object of
        // its own, container and index for a compressed one. The comparison runs one way, so a
        // number that stands in the loader's table alone is not reported here.
        for (const auto& [number, entry] : independent_.entries) {
            if (std::holds_alternative<inflate::Free>(entry)) continue;
            const auto loaded = table.find(number);
            bool same = false;
            if (loaded != table.end()) {
                if (const auto* in_use = std::get_if<inflate::InUse>(&entry)) {
                    const auto* normal = std::get_if<saprel::XrefNormal>(&loaded->second);
                    same = normal != nullptr && normal->offset == in_use->offset &&
                           normal->generation == in_use->generation;
                } else if (const auto* compressed = std::get_if<inflate::Compressed>(&entry)) {
                    const auto* other = std::get_if<saprel::XrefCompressed>(&loaded->second);
                    same = other != nullptr && other->container == compressed->container &&
                           other->index == compressed->index;
                }
            }
            if (!same) {
                findings_.push(
                    "object " + str(number) +
                    " is in use according to the file's cross-reference data, but was not loaded from there");
            }
        }
    }

    // --- objects no cross-reference data lists
    // ----------------------------------------------------------------

    // An object written in the file whose number no section lists (not even as free) is read by repairing
    // readers and by none that trusts the cross-reference data; the readers then disagree on what the file
    // holds. Headers are looked for at line starts outside the data of the streams examined above.
    void find_unlisted_objects() {
        // Both inputs must be complete. Missing entries would make listed objects look unlisted,
        // and missing ranges would let text inside a stream pass for an object header.
        if (!independent_failure_.empty() || stream_check_stopped_) return;
        // The union of the ranges, as sorted disjoint ranges.
        std::sort(stream_data_.begin(), stream_data_.end());
        // Ranges that overlap or touch are joined: [10, 50), [40, 80) and [80, 90) become [10,
        // 90). The lookup below needs them disjoint, because it tests a single range.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
        for (const auto& range : stream_data_) {
            if (!merged.empty() && range.first <= merged.back().second) {
                merged.back().second = std::max(merged.back().second, range.second);
            } else {
                merged.push_back(range);
            }
        }
        // Finds the last range that starts at or before the position; the maximal second value
        // makes a start equal to the position count. With [10, 80) and [100, 120), position 90
        // selects [10, 80) and lies outside it.
        const auto in_stream_data = [&merged](std::uint64_t position) {
            const auto it =
                std::upper_bound(merged.begin(), merged.end(),
                                 std::make_pair(position, std::numeric_limits<std::uint64_t>::max()));
            return it != merged.begin() && position < std::prev(it)->second;
        };
        std::set<std::uint32_t> reported;
        for (std::uint64_t line = 0; line < view_.size();) {
            std::uint64_t p = line;
            const auto number = read_decimal(view_, p);
            if (number && *number <= std::numeric_limits<std::uint32_t>::max()) {
                const auto number32 = static_cast<std::uint32_t>(*number);
                std::uint64_t q = p;
                while (q < view_.size() && (view_[q] == ' ' || view_[q] == '\t'))
                    ++q;
                // At least one space or tab must stand between the two numbers. In "7 0 obj", p is
                // 1 after the first number, q moves on to 2 and the generation is 0.
                const auto generation = q > p ? read_decimal(view_, q) : std::nullopt;
                // The insert into reported comes last, so a number is marked once the other tests
                // have passed. A copy inside stream data thus does not hide a later one outside
                // it, and a repeated object is reported at its first such place.
                if (generation && *generation <= std::numeric_limits<std::uint16_t>::max() &&
                    object_starts_at(view_, line, number32, static_cast<std::uint16_t>(*generation)) &&
                    !independent_.entries.contains(number32) &&
                    !document_.reference_table.entries.contains(number32) && !in_stream_data(line) &&
                    reported.insert(number32).second) {
                    findings_.push(
                        "object " + str(number32) + " stands in the file at byte " + str(line) +
                        ", but no cross-reference data lists it, so PDF readers may disagree on what "
                        "the file holds");
                }
            }
            // A line starts after either line-end byte. Between the two bytes of a CR LF pair this
            // gives an empty line, which yields no object.
            const std::size_t next = view_.find_first_of("\r\n", line);
            if (next == std::string_view::npos) break;
            line = next + 1;
        }
    }

    // --- the first-page hint of a linearized file
    // ----------------------------------------------------------------

    // A reader that opens a linearized file shows the object its linearization dictionary names (/O) as the
    // page at /P (the first when absent) without walking the page tree, for as long as /L is the file's
    // length and that object reads as a page; every other reader shows the tree's page there. The
    // dictionary is the file's first object.
    void check_first_page_hint() {
        // The first object is the normal entry with the lowest offset in the loaded table.
        std::optional<std::pair<std::uint32_t, ObjectId>> first;
        for (const auto& [number, entry] : document_.reference_table.entries) {
            const auto* normal = std::get_if<saprel::XrefNormal>(&entry);
            if (normal != nullptr && (!first || normal->offset < first->first))
                first = std::make_pair(normal->offset, ObjectId{number, normal->generation});
        }
        if (!first) return;
        const auto found = document_.objects.find(first->second);
        const saprel::Dictionary* hint =
            found != document_.objects.end() ? found->second.as_dictionary() : nullptr;
        if (hint == nullptr || !hint->contains("Linearized")) return;
        // pdf.js takes any whole number, a Real written "1234.0" too; a Real is held at single precision, so
        // it is compared as one.
        const auto whole = [&](std::string_view key) -> std::optional<std::int64_t> {
            const PdfObject* value = saprel::resolve_value(document_, hint->find(key));
            if (value == nullptr) return std::nullopt;
            if (const auto integer = value->as_integer()) return *integer;
            const auto real = value->as_real();
            // Refuses infinities, fractions and sizes beyond 4.0e9, which also keeps the cast to a
            // 64-bit integer in range: 1234.0 gives 1234, while 1234.5 gives none.
            if (!real || !std::isfinite(*real) || std::trunc(*real) != *real || std::fabs(*real) > 4.0e9f)
                return std::nullopt;
            return static_cast<std::int64_t>(*real);
        };
        const auto length = whole("L");
        // Call it only when length has a value, as it is dereferenced here; the || below sees to
        // that. Single precision holds whole numbers exactly up to 16777216, so a file of 16777217
        // bytes matches a Real /L of 16777216.0.
        const auto is_length = [&](std::size_t size) {
            const PdfObject* value = saprel::resolve_value(document_, hint->find("L"));
            return value->as_real() ? static_cast<float>(*length) == static_cast<float>(size)
                                    : *length == static_cast<std::int64_t>(size);
        };
        if (!length || (!is_length(bytes_.size()) && !is_length(view_.size()))) return;
        // Such a reader (pdf.js, poppler) reads the cross-reference data from just after the file's first
        // "endobj" (looked for in its first 1024 bytes; from the file's start when it is not there), not from
        // where startxref points.
        std::uint64_t hinted_start = 0;
        if (const std::size_t endobj = view_.substr(0, 1024).find("endobj");
            endobj != std::string_view::npos) {
            hinted_start = endobj + 6;
            // With "endobj" at byte 150 followed by CR LF, the start is 150 + 6 + 2 = 158.
            while (hinted_start < view_.size() &&
                   (view_[hinted_start] == ' ' || view_[hinted_start] == '\t' ||
                    view_[hinted_start] == '\r' || view_[hinted_start] == '\n'))
                ++hinted_start;
        }
        if (hinted_start != document_.xref_start)
            findings_.push(
                "a reader that follows the linearization dictionary reads the cross-reference data at "
                "byte " +
                str(hinted_start) + ", not at byte " + str(document_.xref_start) +
                " where startxref points, so PDF readers may disagree on what the file holds");
        // Readers that follow the dictionary's hint tables (poppler) take each page's object from them, and
        // pdf.js takes the first page from /O: a page dictionary outside the page tree may be shown as any
        // page.
        const auto pages = saprel::numbered_page_ids(document_);
        std::set<ObjectId> tree;
        for (const auto& [number, id] : pages)
            tree.insert(id);
        const saprel::DictionaryViews views = document_.objects.dictionary_views();
        for (const auto& [id, object] : views.objects) {
            const saprel::Dictionary* dict = object->as_dictionary();
            if (dict != nullptr && !tree.contains(id) && saprel::is_page_dictionary(document_, *dict))
                findings_.push("object " + str(id.number) +
                               " is a page outside the page tree of a file whose linearization dictionary "
                               "readers follow, so PDF readers may disagree on which pages the file shows");
        }
        const auto shown = whole("O");
        // /P counts pages from 0. An absent key means 0, while one that is present but unreadable
        // becomes -1 and ends the check below, so it is not mistaken for the first page.
        const auto position = hint->contains("P") ? whole("P").value_or(-1) : 0;
        if (!shown || *shown <= 0 || *shown > std::numeric_limits<std::uint32_t>::max() || position < 0)
            return;
        // /O gives a bare object number, so generation 0 is assumed.
        const ObjectId page{static_cast<std::uint32_t>(*shown), 0};
        const auto target = document_.objects.find(page);
        const saprel::Dictionary* dict =
            target != document_.objects.end() ? target->second.as_dictionary() : nullptr;
        if (dict == nullptr || !saprel::is_page_dictionary(document_, *dict)) return;
        if (static_cast<std::uint64_t>(position) < pages.size() && pages[position].second == page) return;
        // The position is shown counted from 1: /P 0 is reported as page 1.
        findings_.push("the linearization dictionary names object " + str(page.number) + " as page " +
                       str(static_cast<std::uint64_t>(position) + 1) +
                       ", which is not the page tree's page there, so PDF readers may disagree on what that "
                       "page shows");
    }

    // --- objects of an encrypted file read as the file holds them
    // ----------------------------------------------------------------

    // The object layer leaves streams typed /Type /XRef as the file holds them, and every object typed
    // /Type /Metadata when the file does not encrypt its metadata. Readers decrypt every other object:
    // poppler and MuPDF decrypt even the catalog's metadata stream, pdf.js leaves that one alone. An object
    // of the document so typed (page content typed as metadata or as a cross-reference stream, say) reads
    // as one thing here and as another in every reader; the catalog's metadata stream does so only where it
    // is drawn as well. A cross-reference stream of the file is no part of the document.
    void check_objects_left_undecrypted() {
        if (document_.encryption_state == nullptr) return;
        std::vector<std::pair<ObjectId, bool>> kept; // (id, typed as a cross-reference stream)
        for (const auto& [id, object] : document_.objects) {
            if (!saprel::left_undecrypted(document_, object)) continue;
            const saprel::Stream* stream = object.as_stream();
            kept.emplace_back(id, stream != nullptr &&
                                      saprel::dict_get_name(document_, stream->dict, "Type") == "XRef");
        }
        if (kept.empty()) return;
        // Stays empty unless the catalog refers to its metadata indirectly; an empty optional
        // equals no id, so no object is excused below.
        std::optional<ObjectId> catalog_metadata;
        if (const auto catalog = saprel::catalog(document_)) {
            if (const PdfObject* metadata = (*catalog)->find("Metadata"))
                catalog_metadata = metadata->as_reference();
        }
        // Gathers the ids of content drawn through pages, content streams and appearances. For an
        // object left undecrypted, being drawn is enough to be reported.
        std::set<ObjectId> drawn;
        for (const auto& [number, page] : saprel::numbered_page_ids(document_)) {
            for (const ObjectId id : saprel::page_content_ids(document_, page))
                drawn.insert(id);
        }
        for (const ObjectId id : saprel::collect_content_stream_ids(document_))
            drawn.insert(id);
        for (const ObjectId id : saprel::collect_appearance_stream_ids(document_))
            drawn.insert(id);
        const bool any_cross_reference =
            std::any_of(kept.begin(), kept.end(), [](const auto& k) { return k.second; });
        // Reachability is used below for cross-reference typed streams alone, so the walk is left
        // out when there are none.
        const inspect::ObjectIdSet reachable =
            any_cross_reference ? inspect::reachable_object_ids(document_) : inspect::ObjectIdSet{};
        for (const auto& [id, cross_reference] : kept) {
            // The file's own cross-reference streams are neither reachable nor drawn and are
            // passed over. The catalog's metadata is passed over unless it is drawn. Other
            // metadata objects are reported even when nothing draws them.
            if (cross_reference ? !reachable.contains(id) && !drawn.contains(id)
                                : id == catalog_metadata && !drawn.contains(id))
                continue;
            findings_.push("object " + str(id.number) + " is typed as " +
                           (cross_reference ? "a cross-reference stream" : "metadata") +
                           " and was read without decryption, where PDF readers decrypt it");
        }
    }

    saprel::ByteView bytes_;
    saprel::PdfDocument& document_;
    std::vector<saprel::LoadNote> notes_;
    // Keyed by full object id. After encrypted_view it also holds the decrypted, still encoded
    // object streams of an encrypted file.
    CapturedObjectStreams captured_;
    std::string_view view_;

    Findings findings_;
    std::map<std::uint32_t, std::string> encrypted_messages_;
    // Numbers of object streams whose contents were not fully read or checked, with 0 for the file
    // as a whole.
    std::set<std::uint32_t> skipped_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> member_lists_;
    // No value means the ids-only load did not run or failed; ids_error_ tells the two apart.
    std::optional<std::set<ObjectId>> loaded_ids_;
    std::optional<std::string> ids_error_;
    inflate::EntryMap independent_;
    std::string independent_failure_; // empty: the independent read succeeded
    std::optional<ObjectId> encrypt_id_;
    std::uint64_t examined_objects_ = 0;
    std::uint64_t scanned_bytes_ = 0;
    bool stream_check_stopped_ = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stream_data_; // [start, end) of examined stream data
};

} // namespace

// The bytes must stay valid for the whole call. An error is returned when the first load fails;
// otherwise the document comes back with its findings, which may be empty.
saprel::PdfResult<ObjectGraphCheck> check_object_graph(saprel::ByteView bytes) {
    std::lock_guard guard(object_graph_lock());
    auto [report, captured] = load_with_capture(bytes);
    if (!report.result) {
        // With no load notes the loader's error is passed on as it is. With notes, they go into
        // the error too, since they may say which object streams were refused.
        if (report.notes.empty()) return std::unexpected(std::move(report.result.error()));
        return std::unexpected(
            saprel::refused_object_streams_error(report.notes, std::move(report.result.error())));
    }
    ObjectGraphCheck check;
    // The document moves to its final place before Check is built, because Check keeps a reference
    // to it. That temporary is gone by the end of the next statement, before the result is
    // returned.
    check.document = std::move(*report.result);
    check.findings = Check(bytes, check.document, std::move(report.notes), std::move(captured)).run();
    return check;
}

} // namespace redaction_core::objstm_check
