// The dropouts of a take recorded as one file per track: every input file's
// channels against the take's mix, the files read in step.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "analysis/analyse/analyse_file.h"
#include "analysis/measure/detection.h"
#include "analysis/text/timecode.h"
#include "analysis/wav/block_buffer.h"
#include "analysis/wav/sample_source.h"

namespace gapwarden {

// Which channels of one file of a take carry the take's mix (0-based); the
// rest of its channels are inputs. whole: every channel, however many the
// file turns out to have (a file known as the mix that may not be readable).
struct TakeChannels {
    bool whole = false;
    std::vector<std::size_t> mix;
    bool operator==(const TakeChannels&) const = default;
};

// Analyses the files of one take together. Every file but the mix is an
// input file: each of its channels is held against the take's mix level per
// window (the mix file's channels exactly as channels 1-2 of a polyphonic
// file), or, without a mix, against the loudest of the take's other input
// channels; on the same 20 ms grid, with the same rules as a polyphonic
// file. The files are read in step, block by block, so memory stays bounded
// whatever their length. Channels are shown with the recorder's track number
// (iXML CHANNEL_INDEX) where the file gives one.
//
// Returns one analysis per file, in the order given: the mix's with the role
// take_mix, the others' with take_input. A file that cannot be read gets its
// note; when the mix cannot be read, every input file gets the note "Could
// not read the take's mix: <reason>". progress receives the share of the
// take's windows done; the stop token is checked between blocks.
//
// The detection settings give the levels, lengths and window grid; their
// mix choice is the take's own (its mix file or none) unless it is "none":
// then no input is held against a mix, and the mix file's channels are
// inputs too.
//
// open, when given, opens each file's bytes instead of the disk.
//
// max_open bounds the files open at once (0: no bound). A take of more
// files is read in passes, the mix and as many inputs as fit beside it in
// each, the mix read again each time; a take without a mix cannot be (each
// input is held against all the others), and its files are not checked,
// with that reason.
std::vector<FileAnalysis> analyse_take(const std::vector<std::filesystem::path>& files, std::optional<std::size_t> mix,
                                       const FrameRate& fps, const DetectionSettings& detection = {},
                                       const ProgressCallback& progress = {}, std::stop_token stop = {},
                                       BlockBuffer* buffer = nullptr, std::size_t max_open = 0,
                                       const OpenBytes& open = {});

// The same with the mix given channel by channel, file by file (roles[i]
// for files[i]): the mix level of a window is the loudest of every mix
// channel there, wherever they are; a file may hold both mix and input
// channels. Without any mix channel, each input is held against the loudest
// of the take's other inputs.
std::vector<FileAnalysis> analyse_take(const std::vector<std::filesystem::path>& files,
                                       const std::vector<TakeChannels>& roles, const FrameRate& fps,
                                       const DetectionSettings& detection = {}, const ProgressCallback& progress = {},
                                       std::stop_token stop = {}, BlockBuffer* buffer = nullptr,
                                       std::size_t max_open = 0, const OpenBytes& open = {});

}  // namespace gapwarden
