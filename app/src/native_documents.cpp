/*
 * Remembers the names of recently noted documents by the SHA-256 of their bytes, so that the same
 * bytes can later be matched to a name. The list lives in the app's states behind a guard and
 * keeps at most native_documents_kept entries.
 */
#include "kivora_lib/native_documents.hpp"

#include "base/hex.hpp"
#include "base/sha2.hpp"
#include "kivora_lib/app.hpp"

#include <algorithm>
#include <deque>

namespace kivora_lib {

namespace {

struct NativeDocument {
    std::string sha256;
    std::string name;
};

struct NativeDocuments {
    std::deque<NativeDocument> latest; // the newest last
};

std::shared_ptr<Guarded<NativeDocuments>> documents(App& app) {
    app.states().manage<NativeDocuments>(); // kept when already registered
    return app.states().get<NativeDocuments>();
}

} // namespace

void note_native_document_digest(App& app, std::string sha256_hex, std::string name) {
    documents(app)->with([&](NativeDocuments& known) {
        // An earlier note of the same digest goes first, so a digest is listed once and moves to
        // the newest place: noting A, B and A again leaves B, A.
        std::erase_if(known.latest, [&](const NativeDocument& d) { return d.sha256 == sha256_hex; });
        known.latest.push_back({std::move(sha256_hex), std::move(name)});
        while (known.latest.size() > native_documents_kept)
            known.latest.pop_front();
    });
}

void note_native_document(App& app, std::span<const std::uint8_t> bytes, std::string name) {
    note_native_document_digest(app, kivora_base::hex_lower(kivora_base::sha256(bytes)), std::move(name));
}

std::optional<std::string> native_document_name(App& app, std::span<const std::uint8_t> bytes) {
    // Must be spelled as in note_native_document, since digests are compared as text.
    const std::string digest = kivora_base::hex_lower(kivora_base::sha256(bytes));
    return documents(app)->with([&](NativeDocuments& known) -> std::optional<std::string> {
        auto it = std::find_if(known.latest.rbegin(), known.latest.rend(),
                               [&](const NativeDocument& d) { return d.sha256 == digest; });
        if (it == known.latest.rend()) return std::nullopt;
        return it->name;
    });
}

} // namespace kivora_lib
