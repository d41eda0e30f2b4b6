/*
 * Replaces the global operator new and delete with versions over malloc and free that can refuse
 * allocations by size. An AllocationFaults only writes the calling thread's rule, which each
 * operator new consults. Two objects alive on one thread therefore share that rule, and the later
 * one overwrites the earlier.
 */
#include "failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {

// Only the switch is atomic, because another thread may set it; the other fields stay with the
// owning thread.
struct ThreadRule {
    std::atomic<bool> on{false};
    std::size_t min_size = 0;
    std::size_t max_size = 0;
    std::size_t failed = 0;
};
thread_local ThreadRule rule;

bool must_fail(std::size_t size) noexcept {
    if (!rule.on.load(std::memory_order_acquire) || size < rule.min_size || size > rule.max_size)
        return false;
    ++rule.failed;
    return true;
}

void* allocate(std::size_t size) noexcept {
    if (must_fail(size)) return nullptr;
    // malloc(0) may return null, which operator new would take for a failure.
    return std::malloc(size != 0 ? size : 1);
}

}  // namespace

namespace lumo_test {

AllocationFaults::AllocationFaults(std::size_t min_size, std::size_t max_size, bool on) {
    rule.min_size = min_size;
    rule.max_size = max_size;
    rule.failed = 0;
    rule.on = on;
}

AllocationFaults::~AllocationFaults() {
    rule.on = false;
}

std::atomic<bool>& AllocationFaults::on() {
    // Must be called on the creating thread, since rule names the caller's own copy; the reference
    // can then be handed on.
    return rule.on;
}

std::size_t AllocationFaults::failed() const {
    return rule.failed;
}

}  // namespace lumo_test

void* operator new(std::size_t size) {
    void* p = allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    void* p = allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
