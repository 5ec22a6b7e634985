// A recording's bytes with a fault planted in them, for tests of what the
// readers make of a disk that fails or a file cut short under them.
#pragma once

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "analysis/text/byte_source.h"

namespace gapwarden::test {

class FaultyBytes final : public ByteSource {
public:
    enum class Fault {
        // The bytes from `at` to `at + BAD_BYTES` cannot be read: every read
        // that touches them fails with EIO, as over a bad sector.
        read_error,
        // The bytes end at `at`, as if the file had been truncated after it
        // was opened; size() still says what there was.
        cut_short,
    };
    static constexpr std::uint64_t BAD_BYTES = 512;

    FaultyBytes(const ByteSource& inner, std::uint64_t at, Fault fault) : inner_(inner), at_(at), fault_(fault) {}

    std::uint64_t size() const override { return inner_.size(); }
    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t n) const override {
        if (fault_ == Fault::read_error) {
            if (n > 0 && offset < at_ + BAD_BYTES && at_ < offset + n)
                throw std::system_error(EIO, std::generic_category());
            return inner_.read_at(offset, buffer, n);
        }
        if (offset >= at_) return 0;
        return inner_.read_at(offset, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(n, at_ - offset)));
    }

private:
    const ByteSource& inner_;
    std::uint64_t at_;
    Fault fault_;
};

}  // namespace gapwarden::test
