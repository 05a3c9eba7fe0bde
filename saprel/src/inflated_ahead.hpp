#pragma once
// An object stream's data inflated ahead of its expansion by a check that had to inflate it anyway (the
// bounded load's size check), handed to the expansion that follows on the same thread so that the data is
// inflated once. Kept per thread, matched by the stream's address and its data's, and taken (or dropped)
// by the next expansion on the thread whichever stream it is for.

#include <optional>

#include "saprel/object.hpp"

namespace saprel::detail {

// Keeps `inflated`: what a zlib pass that reached the end of the stream's data produced from it (not
// empty), for a stream whose one filter is FlateDecode.
void keep_inflated_ahead(const Stream& stream, Bytes inflated);

// The data kept for this stream, if any; whatever was kept is gone afterwards.
std::optional<Bytes> take_inflated_ahead(const Stream& stream) noexcept;

// Drops whatever is kept on this thread (a loader step that vetted an object calls this when done with
// it, so nothing kept outlives the object it was kept for).
void drop_inflated_ahead() noexcept;

} // namespace saprel::detail
