// Slabs for the boxes of loaded values.

#include "box_slab.hpp"

#include "saprel/object.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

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

// Which slab-sized pieces of the address space hold a live slab, a bit each, so that a released element
// buffer tells whether it is a slab's box. User addresses lie below 2^47 (Linux maps nothing above
// unless asked to); the map takes 16 MiB of address space once, and only the few pages for the regions
// in use are ever touched. A slab's bit is set before its first box is handed out and cleared before its
// memory goes back.
constexpr std::uintptr_t kAddressLimit = std::uintptr_t{1} << 47;
constexpr std::size_t kMapWords = kAddressLimit / kSlabSize / 64;
std::atomic<std::uint64_t*> g_slab_map{nullptr};

std::uint64_t* slab_map() {
    static std::uint64_t* const words = [] {
        void* mapped = ::mmap(nullptr, kMapWords * sizeof(std::uint64_t), PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        auto* map = static_cast<std::uint64_t*>(mapped);
        g_slab_map.store(map, std::memory_order_release);
        return map;
    }();
    return words;
}

void mark_slab(const Slab* slab, bool live) noexcept {
    const std::uintptr_t region = reinterpret_cast<std::uintptr_t>(slab) / kSlabSize;
    std::atomic_ref<std::uint64_t> word(g_slab_map.load(std::memory_order_acquire)[region / 64]);
    const std::uint64_t bit = std::uint64_t{1} << (region % 64);
    if (live) {
        word.fetch_or(bit, std::memory_order_relaxed);
    } else {
        word.fetch_and(~bit, std::memory_order_relaxed);
    }
}

void drop_hold(Slab* slab) noexcept {
    if (slab->held.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        slab->~Slab();
        mark_slab(slab, false);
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
// Whether a SlabElementsScope is open on this thread (apart from t_slab: a plain flag costs no
// initialisation check on the allocator's path).
thread_local bool t_elements_in_slab = false;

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
        slab_map(); // in place before the first slab
        void* memory = map_slab();
        if (memory == nullptr) throw std::bad_alloc();
        if (reinterpret_cast<std::uintptr_t>(memory) >= kAddressLimit) {
            unmap_slab(memory);
            throw std::bad_alloc();
        }
        Slab* fresh = ::new (memory) Slab();
        mark_slab(fresh, true);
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

bool slab_holds(const void* address) noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::uint64_t* map = g_slab_map.load(std::memory_order_acquire);
    if (map == nullptr || at >= kAddressLimit) return false;
    const std::uintptr_t region = at / kSlabSize;
    const std::atomic_ref<std::uint64_t> word(map[region / 64]);
    return ((word.load(std::memory_order_relaxed) >> (region % 64)) & 1) != 0;
}

SlabElementsScope::SlabElementsScope() noexcept : previous_(std::exchange(t_elements_in_slab, true)) {}

SlabElementsScope::~SlabElementsScope() {
    t_elements_in_slab = previous_;
}

void slab_release(void* box, std::size_t size) noexcept {
    KIVORA_POISON(box, size);
    auto* slab = reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(box) & ~std::uintptr_t{kSlabSize - 1});
    drop_hold(slab);
}

} // namespace saprel::detail

namespace std {

saprel::PdfObject* allocator<saprel::PdfObject>::allocate(std::size_t count) {
    if (count > max_size()) throw std::bad_array_new_length();
    const std::size_t size = count * sizeof(saprel::PdfObject);
    if (saprel::detail::t_elements_in_slab) {
        if (void* box = saprel::detail::slab_allocate(size)) return static_cast<saprel::PdfObject*>(box);
    }
    return static_cast<saprel::PdfObject*>(::operator new(size));
}

void allocator<saprel::PdfObject>::deallocate(saprel::PdfObject* buffer, std::size_t count) noexcept {
    const std::size_t size = count * sizeof(saprel::PdfObject);
    if (saprel::detail::slab_holds(buffer)) {
        saprel::detail::slab_release(buffer, size);
        return;
    }
    // The sized form lets the allocator skip a lookup; compilers that do not declare it by default
    // (clang without -fsized-deallocation) get the plain one.
#if defined(__cpp_sized_deallocation)
    ::operator delete(buffer, size);
#else
    ::operator delete(buffer);
#endif
}

std::size_t allocator<saprel::PdfObject>::max_size() const noexcept {
    return static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(saprel::PdfObject);
}

} // namespace std
