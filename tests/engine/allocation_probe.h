// Measuring and bounding each allocation during a test.
#pragma once

#include <cstddef>

namespace gapwarden::test {

// While an AllocationProbe lives, every operator new request is measured and
// any single request above refuse_above fails with std::bad_alloc, so a reader
// that trusts a lying size field is caught without exhausting the machine.
class AllocationProbe {
public:
    explicit AllocationProbe(std::size_t refuse_above);
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    std::size_t largest_request() const;
};

}  // namespace gapwarden::test
