#pragma once
// The documents the native side itself handed to the page: a file the user opened (read from a path the user
// chose) and the copies this program produced (a redaction's output, a delivery it committed). The page may
// send any bytes back; a command that acts in the user's name on a document (signing) takes only these,
// known by their SHA-256, with the name the user knows the document by.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kivora_lib {

class App;

// How many of the latest documents are remembered.
inline constexpr std::size_t native_documents_kept = 64;

// Remembers bytes as a document this side handed out, named name (a file name or a path).
void note_native_document(App& app, std::span<const std::uint8_t> bytes, std::string name);
// Remembers the document whose SHA-256 (lowercase hexadecimal) is sha256_hex.
void note_native_document_digest(App& app, std::string sha256_hex, std::string name);
// The name of the document bytes are, byte for byte; none when this side never handed them out.
std::optional<std::string> native_document_name(App& app, std::span<const std::uint8_t> bytes);

} // namespace kivora_lib
