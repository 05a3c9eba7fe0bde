// Parsing the objects a load left pending.

#include "pending_objects.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "base/secure_buffer.hpp"
#include "box_slab.hpp"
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

FileObjectReader::FileObjectReader(ByteView buffer, const LimitSettings& limits, bool borrow)
    : limits_(limits) {
    if (borrow) {
        file_ = buffer;
    } else {
        copy_.assign(buffer.begin(), buffer.end());
        file_ = copy_;
    }
}

FileObjectReader::~FileObjectReader() {
    release_source();
}

void FileObjectReader::release_source() const noexcept {
    kivora_base::secure_wipe(std::span<std::uint8_t>(copy_));
    Bytes().swap(copy_);
    file_ = {};
    for (Decoded& decoded : decoded_)
        kivora_base::secure_wipe(std::span<std::uint8_t>(decoded.data));
    DecodedStreams().swap(decoded_);
}

std::uint64_t FileObjectReader::add_object_stream(const PendingRead& stream) {
    const std::lock_guard lock(streams_lock_);
    object_streams_.push_back(stream);
    return object_streams_.size() - 1;
}

PdfObject FileObjectReader::read(ObjectId id, const PendingRead& read) const {
    // Whatever scope the asking thread has open plays no part: the load charged these objects already.
    const LimitScopePause pause;
    return read_with(id, read, decoded_);
}

std::vector<PdfObject> FileObjectReader::read_all(std::span<const PendingRequest> requests) const {
    return read_all_with(requests, true);
}

std::vector<PdfObject> FileObjectReader::read_all_without_stream_data(std::span<const PendingRequest> requests) const {
    return read_all_with(requests, false);
}

std::vector<PdfObject> FileObjectReader::read_all_with(std::span<const PendingRequest> requests,
                                                       bool stream_data) const {
    // Members by object stream and place, then direct objects by place; pieces end between object streams.
    const auto key = [&requests](std::size_t i) {
        const PendingRead& read = requests[i].read;
        const bool member = read.form == PendingRead::Form::Member;
        return std::pair(member ? read.extra : std::numeric_limits<std::uint64_t>::max(), read.position);
    };
    std::vector<std::size_t> order(requests.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&key](std::size_t a, std::size_t b) { return key(a) < key(b); });
    const std::size_t piece = std::max<std::size_t>(256, requests.size() / 32);
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    for (std::size_t begin = 0; begin < order.size();) {
        std::size_t end = std::min(order.size(), begin + piece);
        while (end < order.size() && key(order[end]).first == key(order[end - 1]).first &&
               key(order[end]).first != std::numeric_limits<std::uint64_t>::max())
            ++end;
        pieces.emplace_back(begin, end);
        begin = end;
    }

    std::vector<PdfObject> objects(requests.size());
    // Isolated: the asking thread holds the table's lock, and while it waits it must not pick up another
    // task that could ask the same table for a value.
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t p) {
            const LimitScopePause pause;
            // The values live as long as the document, as a load's do: their boxes come from slabs.
            const BoxSlabScope slabs;
            DecodedStreams decoded;
            for (std::size_t k = pieces[p].first; k < pieces[p].second; ++k) {
                const PendingRequest& request = requests[order[k]];
                // In this order an object stream is done with once the next one is reached: only the
                // current one is kept decoded.
                const bool member = request.read.form == PendingRead::Form::Member;
                if (member && !decoded.empty() && decoded.front().number != request.read.extra) decoded.clear();
                objects[order[k]] = read_with(request.id, request.read, decoded, stream_data);
            }
        });
    });
    return objects;
}

PdfObject FileObjectReader::read_with(ObjectId id, const PendingRead& read, DecodedStreams& decoded,
                                      bool stream_data) const {
    // Object-stream members are never streams.
    if (read.form != PendingRead::Form::Member) return read_direct(id, read, stream_data);
    const Bytes& data = object_stream_data(read.extra, decoded);
    if (read.position >= data.size()) throw_unreadable(id, "its place lies past the object stream's data");
    auto member = parse_object_stream_member(ByteView(data).subspan(static_cast<std::size_t>(read.position)));
    if (!member) throw_unreadable(id, "the object stream member does not parse");
    return std::move(member->object);
}

PdfResult<ParsedIndirectObject> FileObjectReader::parse_direct(const PendingRead& read, bool stream_data) const {
    // Nothing is charged: the load charged this object when it checked it. A stream whose /Length the
    // load fetched gets the length it found then.
    LoadContext context;
    context.buffer = file_;
    context.stream_data_left_out = !stream_data;
    if (read.form == PendingRead::Form::DirectWithLength) {
        const auto length = static_cast<std::int64_t>(read.extra);
        context.fetch = [length](ObjectId, SeenSet&) -> PdfResult<PdfObject> { return PdfObject::integer(length); };
    }
    SeenSet seen;
    return parse_indirect_object_at(context, file_, read.position, std::nullopt, seen);
}

PdfObject FileObjectReader::read_direct(ObjectId id, const PendingRead& read, bool stream_data) const {
    auto parsed = parse_direct(read, stream_data);
    if (!parsed) throw_unreadable(id, parsed.error().message());
    if (parsed->id != id) throw_unreadable(id, "its header names another object");
    return std::move(parsed->object);
}

const Bytes& FileObjectReader::object_stream_data(std::uint64_t number, DecodedStreams& decoded) const {
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (decoded[i].number != number) continue;
        std::rotate(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(i),
                    decoded.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return decoded.front().data;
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
        auto plain = decode_stream_filters(*stream, new_limit_budget(limits_));
        if (!plain) {
            throw std::runtime_error("an object stream no longer decodes as it did when the file was loaded");
        }
        data = std::move(*plain);
    }
    if (decoded.size() == kDecodedKept) decoded.pop_back();
    decoded.insert(decoded.begin(), Decoded{number, std::move(data)});
    return decoded.front().data;
}

} // namespace saprel::detail
