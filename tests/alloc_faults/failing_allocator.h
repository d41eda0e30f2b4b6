// Allocation failures on demand: this test program replaces the global
// operator new, so that a test can make the library run out of memory at the
// point it wants, on one thread only, and see what the host gets.
#pragma once

#include <atomic>
#include <cstddef>

namespace lumo_test {

// While it lives, allocations of min_size to max_size bytes made on the
// thread that created it fail (std::bad_alloc, or null for the nothrow
// forms) whenever its switch is on.
class AllocationFaults {
  public:
    AllocationFaults(std::size_t min_size, std::size_t max_size, bool on = true);
    AllocationFaults(const AllocationFaults&) = delete;
    AllocationFaults& operator=(const AllocationFaults&) = delete;
    ~AllocationFaults();

    // The switch, which another thread may turn on at the moment it chooses.
    std::atomic<bool>& on();
    // Allocations that failed so far on this thread.
    std::size_t failed() const;
};

}  // namespace lumo_test
