#pragma once
// Objects a load leaves pending: the reader that parses them from the load's own copy of the file (or from
// the caller's bytes, when the load borrows them) when a table first reaches them.

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "saprel/kivora_limits.hpp"
#include "saprel/object.hpp"
#include "saprel/object_stream.hpp"
#include "saprel/object_table.hpp"
#include "saprel/parser.hpp"

namespace saprel::detail {

// expand_object_stream, with every member checked and charged as if it were kept, and left pending: read
// from the object stream the file reader lists as `listed_as`.
PdfResult<ObjectStreamMembers> expand_object_stream_pending(const Stream& stream, const LimitBudgetHandle& budget,
                                                            std::uint64_t listed_as);

class FileObjectReader final : public PendingReader {
public:
    // Keeps a copy of `buffer` (the file from its first "%PDF-" on: the positions of the reads index it),
    // or with `borrow` reads `buffer` itself, which the caller keeps alive and unchanged while the reader
    // lives. `limits` are the load's settings, under which object streams are decoded again.
    FileObjectReader(ByteView buffer, const LimitSettings& limits, bool borrow = false);

    // Lists an object stream whose members are left pending, by its own read; answers the number that
    // the members' reads name it by. Thread-safe.
    std::uint64_t add_object_stream(const PendingRead& stream);

    PdfObject read(ObjectId id, const PendingRead& read) const override;
    // Spread over threads: members of one object stream are read together, from one decoding.
    std::vector<PdfObject> read_all(std::span<const PendingRequest> requests) const override;
    std::vector<PdfObject> read_all_without_stream_data(std::span<const PendingRequest> requests) const override;
    // Wipes the copy of the file (a borrowed file is only let go of) and the decoded object streams and
    // gives their memory back; reads afterwards fail as reads of bytes that no longer parse.
    void release_source() const noexcept override;
    ~FileObjectReader() override;

private:
    struct Decoded {
        std::uint64_t number = 0;
        Bytes data;
    };
    // Decoded object streams, most recently used first.
    using DecodedStreams = std::vector<Decoded>;

    // Without `stream_data`, a stream comes without its data (see LoadContext::stream_data_left_out).
    std::vector<PdfObject> read_all_with(std::span<const PendingRequest> requests, bool stream_data) const;
    PdfObject read_with(ObjectId id, const PendingRead& read, DecodedStreams& decoded, bool stream_data = true) const;
    PdfResult<ParsedIndirectObject> parse_direct(const PendingRead& read, bool stream_data = true) const;
    PdfObject read_direct(ObjectId id, const PendingRead& read, bool stream_data = true) const;
    // The decoded data of a listed object stream; the last few are kept in `decoded`.
    const Bytes& object_stream_data(std::uint64_t number, DecodedStreams& decoded) const;

    // Held until released (the file may hold what a redaction removes: a copy is wiped when let go).
    mutable Bytes copy_;
    mutable ByteView file_; // the copy, or the borrowed bytes
    LimitSettings limits_;
    mutable std::mutex streams_lock_;
    std::vector<PendingRead> object_streams_;
    // For read(): the table holds its lock around read() and read_all().
    mutable DecodedStreams decoded_;
};

} // namespace saprel::detail
