// Growing the block buffer without zeroing it.
#include "analysis/wav/block_buffer.h"

namespace gapwarden {

unsigned char* BlockBuffer::bytes(std::size_t n) {
    if (n > size_bytes_) {
        const std::size_t floats = (n + sizeof(float) - 1) / sizeof(float);
        storage_.reset();
        storage_ = std::make_unique_for_overwrite<float[]>(floats);
        size_bytes_ = floats * sizeof(float);
    }
    return reinterpret_cast<unsigned char*>(storage_.get());
}

}  // namespace gapwarden
