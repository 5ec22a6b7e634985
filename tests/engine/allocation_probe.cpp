// The replaced operator new and delete behind the allocation probe.
#include "allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements below pair malloc with free for every plain form of new
// and delete, so that allocators in the sanitizer runtime see matching calls.

namespace {
std::atomic<bool> g_armed{false};
std::atomic<std::size_t> g_limit{0};
std::atomic<std::size_t> g_largest{0};

void* allocate(std::size_t size) noexcept {
    if (g_armed.load(std::memory_order_relaxed)) {
        std::size_t seen = g_largest.load(std::memory_order_relaxed);
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {}
        if (size > g_limit.load(std::memory_order_relaxed)) return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace gapwarden::test {

AllocationProbe::AllocationProbe(std::size_t refuse_above) {
    g_largest = 0;
    g_limit = refuse_above;
    g_armed = true;
}

AllocationProbe::~AllocationProbe() { g_armed = false; }

std::size_t AllocationProbe::largest_request() const { return g_largest.load(); }

}  // namespace gapwarden::test
