// Choosing a crypt filter and decrypting every string and stream data inside one object.

#include <algorithm>
#include <vector>

#include "encryption/crypt_filter_table.hpp"
#include "saprel/object_decryption.hpp"

namespace saprel {
namespace {

// The length is passed explicitly, so zero bytes inside the ciphertext count as data instead of
// ending it.
CryptBytes bytes_of(const std::string& text) {
    return CryptBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Objects the walk leaves as they are: cross-reference streams, and /Type /Metadata dictionaries and
// streams when metadata is not encrypted.
bool left_untouched(const DecryptionState& state, const PdfObject& object) {
    if (const Stream* stream = object.as_stream(); stream != nullptr && dict_has_type(stream->dict, "XRef")) {
        return true;
    }
    // With encrypted metadata this test is skipped, and /Metadata objects are decrypted like the
    // rest.
    if (!state.encrypt_metadata) {
        if (object.as_dictionary() != nullptr || object.as_stream() != nullptr) {
            const auto type = object_type_name(object);
            if (type && *type == "Metadata") {
                return true;
            }
        }
    }
    return false;
}

// A stream with a /Crypt filter and a /DecodeParms dictionary uses the filter its /Name names (identity
// when there is no usable name); every other stream uses the state's stream filter.
const CryptFilterHandle& stream_crypt_filter(const DecryptionState& state, const Stream& stream) {
    const auto filters = stream_filters(stream);
    if (filters && std::find(filters->begin(), filters->end(), "Crypt") != filters->end()) {
        const PdfObject* parms = stream.dict.find("DecodeParms");
        if (parms != nullptr && parms->as_dictionary() != nullptr) {
            const PdfObject* name = parms->as_dictionary()->find("Name");
            if (name != nullptr && name->as_name()) {
                const auto found = state.crypt_filters.find(*name->as_name());
                if (found != state.crypt_filters.end()) {
                    return found->second;
                }
            }
            // Reached when /Name is missing, is not a name, or names a filter the table lacks.
            // Unlike choose_crypt_filter, an unknown name here does not fall back to RC4.
            return identity_crypt_filter();
        }
    }
    return choose_crypt_filter(state, state.stream_filter);
}

std::expected<void, DecryptionError> decrypt_string(const DecryptionState& state, ObjectId id,
                                                    PdfString& string) {
    const CryptFilterHandle& filter = choose_crypt_filter(state, state.string_filter);
    // The key depends on the file key and the object id, so a nested string must be given the id
    // of the indirect object that holds it.
    auto key = filter->object_key(state.file_key, id);
    if (!key) {
        return std::unexpected(key.error());
    }
    auto plain = filter->decrypt(*key, bytes_of(string.bytes));
    if (!plain) {
        return std::unexpected(plain.error());
    }
    // Replaced only after both steps succeeded; a failed string keeps its ciphertext.
    string.bytes.assign(plain->begin(), plain->end());
    return {};
}

std::expected<void, DecryptionError> decrypt_stream(const DecryptionState& state, ObjectId id,
                                                    Stream& stream) {
    const CryptFilterHandle& filter = stream_crypt_filter(state, stream);
    auto key = filter->object_key(state.file_key, id);
    if (!key) {
        return std::unexpected(key.error());
    }
    auto plain = filter->decrypt(*key, stream.content);
    if (!plain) {
        return std::unexpected(plain.error());
    }
    stream_set_content(stream, std::move(*plain));
    return {};
}

} // namespace

// Falls back to RC4 when the table has no filter of that name. A filter that is found is returned
// by reference into the state's table, so the table must not change while the caller uses it.
const CryptFilterHandle& choose_crypt_filter(const DecryptionState& state, std::string_view name) {
    const auto found = state.crypt_filters.find(name);
    if (found != state.crypt_filters.end()) {
        return found->second;
    }
    return rc4_crypt_filter();
}

// Decrypts in place, depth first, and stops at the first failure: strings already visited stay
// decrypted, later ones stay ciphertext. Run it once per object, since a second run would put
// plaintext through the filter again.
std::expected<void, DecryptionError> decrypt_object_tree(const DecryptionState& state, ObjectId id,
                                                         PdfObject& object) {
    // The walk is iterative: nesting depth comes from the file.
    struct Frame {
        // Points into the tree being walked. This holds because the walk rewrites string bytes and
        // stream content but does not add or remove container elements.
        PdfObject* container;
        std::size_t next;
    };
    std::vector<Frame> stack;

    // Handles one node: decrypts a string or a stream, or opens a container for its children.
    auto visit = [&](PdfObject& node) -> std::expected<void, DecryptionError> {
        // Checked at every node, so a nested dictionary that matches is skipped together with its
        // children.
        if (left_untouched(state, node)) {
            return {};
        }
        if (PdfString* string = node.as_string(); string != nullptr) {
            return decrypt_string(state, id, *string);
        }
        if (Stream* stream = node.as_stream(); stream != nullptr) {
            return decrypt_stream(state, id, *stream);
        }
        if (node.as_array() != nullptr || node.as_dictionary() != nullptr) {
            stack.push_back(Frame{&node, 0});
        }
        // Numbers, names and references need no work. References are not followed, because their
        // target is decrypted under its own id.
        return {};
    };

    if (auto done = visit(object); !done) {
        return done;
    }
    // For [(a) <</K (b)>>] the array frame decrypts (a), then pushes the dictionary; that frame
    // decrypts (b) and is popped, and the array resumes at index 2 and is popped too.
    while (!stack.empty()) {
        Frame& frame = stack.back();
        PdfObject* child = nullptr;
        if (Array* array = frame.container->as_array(); array != nullptr) {
            if (frame.next < array->size()) {
                child = &(*array)[frame.next];
            }
        } else if (Dictionary* dict = frame.container->as_dictionary(); dict != nullptr) {
            if (frame.next < dict->size()) {
                child = &dict->value_at(frame.next);
            }
        }
        if (child == nullptr) {
            stack.pop_back();
            continue;
        }
        // Must come before visit: visit may push onto the stack, which can reallocate it and leave
        // frame dangling.
        ++frame.next;
        if (auto done = visit(*child); !done) {
            return done;
        }
    }
    return {};
}

// Applies the same rule as the walk, so both agree on which objects still hold their stored bytes.
// A document without encryption state has none.
bool left_undecrypted(const PdfDocument& doc, const PdfObject& object) {
    return doc.encryption_state != nullptr && left_untouched(*doc.encryption_state, object);
}

} // namespace saprel
