// Feeds arbitrary bytes, as a recording, to the whole analysis of one file
// and checks the shape of what comes back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/analyse/analyse_file.h"
#include "analysis/text/byte_source.h"
#include "fuzz_input.h"

namespace {

constexpr std::string_view READ_NOTE = "Could not read file: ";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using gapwarden::fuzz::fail;
    const gapwarden::MemoryBytes recording(data, size);

    double last_progress = -1.0;
    const auto progress = [&](double fraction) {
        if (!(fraction >= 0.0 && fraction < 1.0)) fail("progress outside [0, 1)");
        if (!(fraction > last_progress)) fail("progress does not advance");
        last_progress = fraction;
    };
    const gapwarden::FileAnalysis result = gapwarden::analyse_file(recording, 25.0, progress);

    if (!result.format) {
        if (result.notes.size() != 1 || result.notes[0].rfind(READ_NOTE, 0) != 0)
            fail("an unread file without its one note");
        if (!result.dropouts.empty() || !result.skipped.empty()) fail("an unread file with findings");
        return 0;
    }
    const gapwarden::RecordingFormat& format = *result.format;
    if (!result.notes.empty()) fail("a note for a file that was read");
    if (format.sample_rate <= 0 || format.channels <= 0) fail("a read file without rate or channels");
    if (format.track_names.size() != static_cast<std::size_t>(format.channels)) fail("not one track name per channel");
    for (const std::string& name : format.track_names)
        if (!gapwarden::fuzz::is_valid_utf8(name)) fail("a track name is not valid UTF-8");
    const std::size_t inputs = format.channels > 2 ? static_cast<std::size_t>(format.channels) - 2 : 0;
    if (result.skipped.size() > inputs) fail("more channels skipped than inputs");
    if (inputs == 0 && last_progress >= 0.0) fail("progress for a file without input channels");

    long previous_channel = -1;
    double previous_end = 0.0;
    for (const gapwarden::DropoutRecord& record : result.dropouts) {
        const long c = static_cast<long>(record.channel_index) - 1;
        if (c < 2 || c >= format.channels) fail("a dropout on a channel that is not an input");
        if (record.source_channel != record.channel_index - 1) fail("a dropout's channel is not its place in the file");
        if (record.channel() != "Ch " + std::to_string(record.channel_index)) fail("a channel shown as another");
        if (record.track_name != format.track_names[static_cast<std::size_t>(c)])
            fail("a dropout with another channel's track name");
        // A run reaching the end of the file may end in a short last window.
        if (record.end_frame < record.first_frame) fail("a dropout that ends before it starts");
        if (record.first_frame % record.window_samples != 0) fail("a dropout that starts off the window grid");
        if (!(record.duration_sec() >= 0.0)) fail("a dropout of negative length");
        if (!(record.start_sec() <= record.end_sec())) fail("a dropout that ends before it starts");
        if (c < previous_channel || (c == previous_channel && record.start_sec() < previous_end))
            fail("dropouts out of order or overlapping");
        if (!record.file.empty()) fail("a dropout with its file set");
        previous_channel = c;
        previous_end = record.end_sec();
    }
    return 0;
}
