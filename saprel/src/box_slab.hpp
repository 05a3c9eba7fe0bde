#pragma once
// Slabs for the boxes of loaded values (the separately held part of a string, array, dictionary or stream
// value): 1 MiB pieces of memory that hand out boxes one after another, without an allocator header or
// size rounding per box. A slab counts its boxes still held and goes back to the heap when the last one is
// released, from whichever thread, so a box outlives any document, table or load it was made for.
//
// Boxes come from slabs only on a thread inside a BoxSlabScope (the loader's workers open one); elsewhere
// slab_allocate answers null and callers use the heap. A slab's room is never reused while it lives: a
// value that outgrows its box moves its contents to the heap, and the box is released with the value.

#include <cstddef>

namespace saprel::detail {

class BoxSlabScope {
public:
    BoxSlabScope() noexcept;
    ~BoxSlabScope();
    BoxSlabScope(const BoxSlabScope&) = delete;
    BoxSlabScope& operator=(const BoxSlabScope&) = delete;
};

// While open on a thread that is inside a BoxSlabScope, the element buffers of PdfObject vectors allocated
// on the thread come from its slab (see std::allocator<PdfObject> in saprel/object.hpp). Only for buffers
// allocated once at their final size: room given up in a slab is not reused while the slab lives.
class SlabElementsScope {
public:
    SlabElementsScope() noexcept;
    ~SlabElementsScope();
    SlabElementsScope(const SlabElementsScope&) = delete;
    SlabElementsScope& operator=(const SlabElementsScope&) = delete;

private:
    bool previous_;
};

// Room for `size` bytes aligned to 8 in this thread's slab, or null (no scope open, or too large a box).
void* slab_allocate(std::size_t size);
// Whether the address lies in a live slab (any address may be asked about, from any thread).
bool slab_holds(const void* address) noexcept;
// Gives back a box that slab_allocate answered; its first `size` bytes may no longer be touched.
void slab_release(void* box, std::size_t size) noexcept;

} // namespace saprel::detail
