// A worker's reusable memory for blocks of samples.
#pragma once

#include <cstddef>
#include <memory>

namespace gapwarden {

// Memory for the blocks of samples one worker reads. It is allocated when it
// is first needed, without being zeroed, and then reused from file to file:
// a fresh buffer per file costs its first touch in page faults every time.
class BlockBuffer {
public:
    // At least n bytes, aligned for floats; the contents are whatever the
    // last user left.
    unsigned char* bytes(std::size_t n);

private:
    std::unique_ptr<float[]> storage_;
    std::size_t size_bytes_ = 0;
};

}  // namespace gapwarden
