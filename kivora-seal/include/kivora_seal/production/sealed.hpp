#pragma once
// Sealing and reading production manifests. A manifest exists on disk only as its two-space indented
// JSON text ending with one line feed, then the version 2 seal region and tail line, sealed as seal
// subject 2. Both roads read manifest text with one strict reader and apply the consistency rules, so a
// manifest that could not be read back is never sealed and a sealed one is never used unless its seal
// verifies and it is consistent.
//
// The seal verifier lives in a library above this one; callers hand it in (kivora_verify binds it:
// kivora_verify/production/sealed_manifest.hpp).

#include "kivora_seal/production/consistency.hpp"
#include "kivora_seal/production/manifest.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_seal/seal_v2/mint.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal::production {

// The keys that seal one document and whether they are one-time keys; borrowed for one call.
struct SealerHandle {
    const seal_v2::SealKeys& keys;
    bool one_time = false;
};

// A manifest read from a sealed file, with the short (47-character colon form) and full (96 hex digits)
// fingerprint of the key set that sealed it; either is empty when the verification gives none.
struct SealedProduction {
    BatchManifest manifest;
    std::string fingerprint;
    std::string key_id;
    friend bool operator==(const SealedProduction&, const SealedProduction&) = default;
};

// The strict reader: standard JSON without repeated member names (compared after unescaping) and at most
// 127 levels deep, a "kivora.batch/v2" document whose every object holds exactly its record's members
// (optional ones as null), read into the records; or a "kivora.batch/v1" document matched against the
// version 1 member lists, read and upgraded (manifest_v1.hpp). Every fault is NotABatchDocument.
std::expected<BatchManifest, BatchManifestError> parse_batch_manifest_text(std::string_view text);

// The manifest without its rows (every other member as it is).
BatchManifest manifest_without_rows(const BatchManifest& manifest);

// The sealed content: the indented layout (two spaces per level, `"name": value`, `[]` for an empty
// list), every member in declaration order, ending with one line feed.
std::string sealed_manifest_text(const BatchManifest& manifest);

// The rows read from the last text of one document, kept so that the next text, which a run writes with
// one row more, is not read whole again. Kept: the text up to the first byte of its last row, where its
// first row began, and the rows before the last. A text that begins with exactly those bytes is read with
// them left out (its head, then its rows from the last kept one on, then its tail), and the kept rows are
// put before the rows read. JSON reads the rows of a list one by one, each from its own bytes, so equal
// bytes at equal places give equal rows: the left-out bytes, which held whole rows each followed by a
// comma, read the same here as they did in the earlier text, and the rest of the text reads the same with
// or without them as long as a row follows them (a list that ends right after the left-out bytes has a
// trailing comma, so the shortened text must still hold a row). The readers here set no bound on the
// number of values, which the leaving out would change. Anything else, a shortened text that does not
// read included, is read whole, and a fault is always the whole text's, with its position.
class KeptRowReads {
public:
    // batch_manifest_from_text(text).
    std::expected<BatchManifest, kivora_base::JsonError> manifest_from_text(std::string_view text);
    // parse_batch_manifest_text(text).
    std::expected<BatchManifest, BatchManifestError> sealed_manifest(std::string_view text);
    // Whether parse_batch_manifest_text(text) is exactly manifest; the kept rows are compared where they
    // are instead of being copied into a manifest read. A fault is the reading's.
    std::expected<bool, BatchManifestError> sealed_manifest_is(std::string_view text,
                                                               const BatchManifest& manifest);
    void clear() noexcept;
    // How many rows are kept (the rows that the next text need not hold for reading).
    std::size_t kept_rows() const { return rows_.size(); }

private:
    // A text read: the manifest with the rows read, which the first kept_in_front kept rows precede.
    struct PartRead {
        BatchManifest manifest;
        std::size_t kept_in_front = 0;
    };
    template <class Error, class ReadText>
    std::expected<PartRead, Error> read(std::string_view text, const ReadText& read_text);
    BatchManifest whole(PartRead part) const;
    void keep(std::string_view text, std::size_t rows_begin, std::size_t last_row,
              std::span<const FileRow> rows);

    std::string prefix_;
    std::size_t rows_begin_ = 0;
    std::vector<FileRow> rows_;
};

// The sealed content's rows kept between the writes of one run, which only ever adds rows: each row's text
// as it stands in the sealed content, with the row it was written from. A row equal to a kept one takes
// its kept text instead of being written again; the text is the same either way. The read-back of the
// sealed content keeps its rows too (KeptRowReads).
class KeptRowTexts {
public:
    // sealed_manifest_text(manifest), keeping the texts of manifest's rows for the next call.
    std::string sealed_text(const BatchManifest& manifest);
    KeptRowReads& read_back() { return read_back_; }

private:
    std::vector<FileRow> rows_;
    std::vector<std::string> texts_;
    KeptRowReads read_back_;
};

// Reads the text strictly, sets one_time_key from the handle (and drops the term-list MAC with one-time
// keys), applies the consistency rules, writes the sealed content, seals it as subject 2, reads the
// sealed bytes back and requires the same manifest. Errors: "the batch manifest is malformed", "this
// build seals only kivora.batch/v2 manifests", a BatchManifestError's message, the seal's own text, "the
// sealed manifest does not read back as the one sealed".
std::expected<std::vector<std::uint8_t>, std::string>
seal_batch_manifest(std::string_view text, const SealerHandle& sealer,
                    const seal_v2::JsonSealVerifier& verify);

// A sealed manifest file and what its bytes read back as.
struct SealedManifestFile {
    std::vector<std::uint8_t> bytes;
    SealedProduction production;
};

// seal_batch_manifest for a manifest its caller has already read into the record (the text's strict
// reading skipped; everything after it the same): the schema must be kivora.batch/v2. Answers the sealed
// bytes with the production they were read back as.
// With kept_rows, the sealed content is written through it (KeptRowTexts).
std::expected<SealedManifestFile, std::string>
seal_batch_manifest_record(BatchManifest manifest, const SealerHandle& sealer,
                           const seal_v2::JsonSealVerifier& verify, KeptRowTexts* kept_rows = nullptr);

// The seal (no v2 tail: NoSeal; any verdict but valid: SealInvalid), the content before the seal region
// read strictly, then the consistency rules. Reads only the given bytes.
std::expected<SealedProduction, BatchManifestError>
read_sealed_batch_manifest(std::span<const std::uint8_t> bytes, const seal_v2::JsonSealVerifier& verify);

} // namespace kivora_seal::production
