// Building records and timeline files from fields.
#include "fuzz_records.h"

#include <algorithm>
#include <iterator>

#include "fuzz_fields.h"

namespace gapwarden::fuzz {

// Turns each record into one dropout and folds it into the file it names. The fields are read in
// the order the seeds write them, so a read added or moved shifts the meaning of those after it.
MarkerInput read_marker_input(std::string_view input) {
    MarkerInput made;
    for (Fields& fields : read_records(input, 256)) {
        DropoutRecord r;
        // Names as the scan gives them: a path holds no NUL, and neither
        // does a track name the iXML reader returns.
        r.file = fields.text();
        std::replace(r.file.begin(), r.file.end(), '\0', '_');
        r.source = std::filesystem::path("/fuzz") / r.file;
        r.track_name = fields.text();
        std::replace(r.track_name.begin(), r.track_name.end(), '\0', '_');
        r.channel_index = 1 + fields.choice(200);
        r.source_channel = r.channel_index - 1;
        if (r.track_name.empty()) r.track_name = r.channel();
        r.first_frame = fields.number();
        const std::uint64_t length = 1 + fields.choice(std::uint64_t{1} << 40);
        // The length is cut so that the end cannot wrap: a first frame of 2^64 - 4 and a length of
        // 9 end at 2^64 - 1.
        r.end_frame = r.first_frame + std::min(length, UINT64_MAX - r.first_frame);
        r.window_samples = 1 + fields.choice(48000);
        r.time.sample_rate = static_cast<int>(1 + fields.choice(384000));
        r.time.time_reference = fields.number();
        r.time.timecode_rate = *parse_frame_rate(RECORD_RATES[fields.choice(std::size(RECORD_RATES))]);
        r.review = static_cast<ReviewMark>(fields.choice(3));

        auto file =
            std::find_if(made.files.begin(), made.files.end(), [&](const TimelineFile& f) { return f.file == r.file; });
        // The first record to name a file sets its time base; later ones give up their own.
        if (file != made.files.end()) {
            // The dropouts of one file share its time base.
            r.time = TimeBase{file->sample_rate, file->time_reference, file->timecode_rate};
        } else {
            // push_back may move the elements, so the iterator is taken again afterwards.
            made.files.push_back(timeline_file_of(r));
            file = made.files.end() - 1;
        }
        file->frames = std::max(file->frames, r.end_frame);
        // Fills the gap up to this channel: channel 5 in a file with two adds "Ch 3" to "Ch 5".
        // The last record for a channel names it.
        while (file->channels.size() < r.channel_index)
            file->channels.push_back(
                TimelineChannel{file->channels.size() + 1, "Ch " + std::to_string(file->channels.size() + 1)});
        file->channels[r.channel_index - 1].track_name = r.track_name;
        made.records.push_back(std::move(r));
    }
    return made;
}

}  // namespace gapwarden::fuzz
