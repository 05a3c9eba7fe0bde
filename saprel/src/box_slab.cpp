// Slabs for the boxes of loaded values.

#include "box_slab.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KIVORA_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define KIVORA_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define KIVORA_POISON(address, size) ((void)(address), (void)(size))
#define KIVORA_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace saprel::detail {
namespace {

// Slabs are aligned to their size, so a box finds its slab by clearing the low bits of its address.
constexpr std::size_t kSlabSize = 1024 * 1024;
constexpr std::size_t kLargestBox = 4096;
#if defined(__SANITIZE_ADDRESS__)
// Poisoned bytes after every box, so that reading or writing past a box is reported.
constexpr std::size_t kGap = 16;
#else
constexpr std::size_t kGap = 0;
#endif

struct alignas(16) Slab {
    // Boxes handed out and not yet released, plus one while a thread still fills the slab.
    std::atomic<std::size_t> held{1};
};
constexpr std::size_t kFirstBox = sizeof(Slab);

#if defined(__SANITIZE_ADDRESS__)
// On the heap, where the leak checker looks for the pointers the boxes hold.
void* map_slab() {
    return std::aligned_alloc(kSlabSize, kSlabSize);
}
void unmap_slab(void* slab) noexcept {
    std::free(slab);
}
#else
// Mapped directly: an aligned heap block of this size leaves pieces beside it that are seldom used again.
void* map_slab() {
    void* mapped = ::mmap(nullptr, 2 * kSlabSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kSlabSize - 1) & ~std::uintptr_t{kSlabSize - 1};
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::uintptr_t end = start + 2 * kSlabSize;
    if (end > aligned + kSlabSize) ::munmap(reinterpret_cast<void*>(aligned + kSlabSize), end - aligned - kSlabSize);
    // Pages are taken as boxes reach them; a huge page would take a slab's untouched part at once.
    ::madvise(reinterpret_cast<void*>(aligned), kSlabSize, MADV_NOHUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}
void unmap_slab(void* slab) noexcept {
    ::munmap(slab, kSlabSize);
}
#endif

void drop_hold(Slab* slab) noexcept {
    if (slab->held.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        slab->~Slab();
        KIVORA_UNPOISON(slab, kSlabSize);
        unmap_slab(slab);
    }
}

struct ThreadSlab {
    Slab* slab = nullptr;
    std::size_t used = 0;
    unsigned scopes = 0;

    ThreadSlab() = default;
    ThreadSlab(const ThreadSlab&) = delete;
    ThreadSlab& operator=(const ThreadSlab&) = delete;
    ~ThreadSlab() {
        if (slab != nullptr) drop_hold(slab);
    }
};

thread_local ThreadSlab t_slab;

} // namespace

// The thread keeps its slab when the scope closes: the next scope on the thread goes on filling it (loader
// workers open a scope for every piece of a load). The slab is given up when full or when the thread ends.
BoxSlabScope::BoxSlabScope() noexcept {
    ++t_slab.scopes;
}

BoxSlabScope::~BoxSlabScope() {
    --t_slab.scopes;
}

void* slab_allocate(std::size_t size) {
    ThreadSlab& thread = t_slab;
    if (thread.scopes == 0 || size > kLargestBox) return nullptr;
    const std::size_t room = ((size + 7) & ~std::size_t{7}) + kGap;
    if (thread.slab == nullptr || kSlabSize - thread.used < room) {
        void* memory = map_slab();
        if (memory == nullptr) throw std::bad_alloc();
        Slab* fresh = ::new (memory) Slab();
        KIVORA_POISON(static_cast<char*>(memory) + kFirstBox, kSlabSize - kFirstBox);
        if (thread.slab != nullptr) drop_hold(thread.slab);
        thread.slab = fresh;
        thread.used = kFirstBox;
    }
    char* box = reinterpret_cast<char*>(thread.slab) + thread.used;
    thread.used += room;
    thread.slab->held.fetch_add(1, std::memory_order_relaxed);
    KIVORA_UNPOISON(box, size);
    return box;
}

void slab_release(void* box, std::size_t size) noexcept {
    KIVORA_POISON(box, size);
    auto* slab = reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(box) & ~std::uintptr_t{kSlabSize - 1});
    drop_hold(slab);
}

} // namespace saprel::detail
