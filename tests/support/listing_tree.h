// Folder trees for the listing tests.
#pragma once

#include <cstddef>
#include <filesystem>

#include "wav_writer.h"

namespace gapwarden::test {

// Creates folder (and its parents) holding count empty files named 0.wav,
// 1.wav, ...: names a search for recordings lists, with nothing to read.
void make_empty_recordings(const std::filesystem::path& folder, std::size_t count);

// Folders of a thousand empty files named as recordings, doubled in number
// until the search for recordings in them takes at least least_seconds on
// this machine, however fast: a listing that outlasts the progress interval
// and a stop request, for the tests that need one.
class LongListingTree {
public:
    explicit LongListingTree(double least_seconds);
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    void add_folder();

    TempDir dir_;
    std::size_t folders_ = 0;
};

}  // namespace gapwarden::test
