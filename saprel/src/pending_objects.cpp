// Parsing the objects a load left pending.

#include "pending_objects.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "saprel/filters.hpp"
#include "saprel/kivora_limits.hpp"
#include "saprel/object_stream.hpp"

namespace saprel::detail {

namespace {

// Object streams whose decoded data is kept, so that reading their members one after another decodes
// each stream once.
constexpr std::size_t kDecodedKept = 4;

[[noreturn]] void throw_unreadable(ObjectId id, std::string_view what) {
    throw std::runtime_error("object " + std::to_string(id.number) + " " + std::to_string(id.generation) +
                             " no longer reads as it did when the file was loaded: " + std::string(what));
}

} // namespace

FileObjectReader::FileObjectReader(ByteView buffer, const LimitSettings& limits)
    : file_(buffer.begin(), buffer.end()), limits_(limits) {}

std::uint64_t FileObjectReader::add_object_stream(const PendingRead& stream) {
    const std::lock_guard lock(streams_lock_);
    object_streams_.push_back(stream);
    return object_streams_.size() - 1;
}

PdfObject FileObjectReader::read(ObjectId id, const PendingRead& read) const {
    // Whatever scope the asking thread has open plays no part: the load charged these objects already.
    const LimitScopePause pause;
    if (read.form != PendingRead::Form::Member) return read_direct(id, read);
    const Bytes& data = object_stream_data(read.extra);
    if (read.position >= data.size()) throw_unreadable(id, "its place lies past the object stream's data");
    auto member = parse_object_stream_member(ByteView(data).subspan(static_cast<std::size_t>(read.position)));
    if (!member) throw_unreadable(id, "the object stream member does not parse");
    return std::move(member->object);
}

PdfResult<ParsedIndirectObject> FileObjectReader::parse_direct(const PendingRead& read) const {
    // Nothing is charged: the load charged this object when it checked it. A stream whose /Length the
    // load fetched gets the length it found then.
    LoadContext context;
    context.buffer = file_;
    if (read.form == PendingRead::Form::DirectWithLength) {
        const auto length = static_cast<std::int64_t>(read.extra);
        context.fetch = [length](ObjectId, SeenSet&) -> PdfResult<PdfObject> { return PdfObject::integer(length); };
    }
    SeenSet seen;
    return parse_indirect_object_at(context, file_, read.position, std::nullopt, seen);
}

PdfObject FileObjectReader::read_direct(ObjectId id, const PendingRead& read) const {
    auto parsed = parse_direct(read);
    if (!parsed) throw_unreadable(id, parsed.error().message());
    if (parsed->id != id) throw_unreadable(id, "its header names another object");
    return std::move(parsed->object);
}

const Bytes& FileObjectReader::object_stream_data(std::uint64_t number) const {
    for (std::size_t i = 0; i < decoded_.size(); ++i) {
        if (decoded_[i].number != number) continue;
        std::rotate(decoded_.begin(), decoded_.begin() + static_cast<std::ptrdiff_t>(i),
                    decoded_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return decoded_.front().data;
    }
    PendingRead stream_read;
    {
        const std::lock_guard lock(streams_lock_);
        if (number >= object_streams_.size())
            throw std::runtime_error("no object stream is listed as " + std::to_string(number));
        stream_read = object_streams_[number];
    }
    // The stream's own id is not kept; its header gives it.
    auto parsed = parse_direct(stream_read);
    const Stream* stream = parsed ? parsed->object.as_stream() : nullptr;
    if (stream == nullptr) {
        throw std::runtime_error("an object stream no longer reads as it did when the file was loaded");
    }

    // Decoded as the load decoded it, under a fresh budget with the load's settings (the load kept the
    // stream within them).
    Bytes data;
    const auto names = stream_filters(*stream);
    if (!names || names->empty()) {
        data = stream->content;
    } else {
        auto decoded = decode_stream_filters(*stream, new_limit_budget(limits_));
        if (!decoded) {
            throw std::runtime_error("an object stream no longer decodes as it did when the file was loaded");
        }
        data = std::move(*decoded);
    }
    if (decoded_.size() == kDecodedKept) decoded_.pop_back();
    decoded_.insert(decoded_.begin(), Decoded{number, std::move(data)});
    return decoded_.front().data;
}

} // namespace saprel::detail
