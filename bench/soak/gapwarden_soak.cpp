// Soak run: scans one generated folder of mixed recordings many times in one
// process and prints the memory after each scan, to show that nothing
// accumulates from file to file or from scan to scan.
//
//   gapwarden-soak [--files N] [--runs R]
//
// N recordings (300 by default) are written to a temporary folder, about a
// third of them broken in the ways cards and copies break; the folder is
// scanned R times (6 by default) and removed at the end.
//
// The heap figure is the allocator's count of bytes handed out and not
// returned. glibc's per-thread cache keeps freed blocks counted as in use
// while it fills, which shows as a slow rise that is no leak, so the program
// starts itself again with that cache off.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis/scan/scan.h"
#include "child_process.h"
#include "wav_writer.h"

namespace fs = std::filesystem;
using namespace gapwarden;
using namespace gapwarden::test;

namespace {

std::string xml_nested(std::size_t depth) {
    std::string text = "<BWFXML>";
    for (std::size_t i = 0; i < depth; ++i) text += "<L>";
    return text;
}

std::string billion_laughs() {
    std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE B [<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= 10; ++i) {
        doc += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) doc += "&l" + std::to_string(i - 1) + ";";
        doc += "\">";
    }
    return doc + "]><BWFXML><TRACK_LIST><TRACK><NAME>&l10;</NAME></TRACK></TRACK_LIST></BWFXML>";
}

// One recording of kind k (0..11): a second of four channels with a dropout
// on the first input, written in one of the shapes a scan meets.
void write_recording(const fs::path& path, std::size_t k) {
    Samples s = Samples::zeros(48000, 4);
    s.tone(0, 0, s.frames(), 0.5, 1000.0, 48000);
    s.tone(2, 0, s.frames(), 0.5, 700.0, 48000);
    s.silence(2, 12000, 24000);
    const std::string tracks = ixml_with_tracks({"MixL", "MixR", "Boom", "Lav"});
    WavSpec spec;
    spec.after_data = {bext_chunk(1'728'000'000 + k), ixml_chunk(tracks, 3)};
    switch (k % 12) {
        case 0: break;
        case 1:
            spec.rf64 = true;
            spec.encoding = Encoding::pcm24;
            spec.extensible = true;
            break;
        case 2: spec.encoding = Encoding::float32; break;
        case 3:
            spec.encoding = Encoding::pcm_u8;
            spec.before_fmt = {Chunk{"JUNK", std::vector<std::uint8_t>(13, 1), std::nullopt, true}};
            break;
        case 4:
            spec.encoding = Encoding::pcm32;
            spec.after_data = {};
            break;
        case 5: spec.data_size_field = 0xFFFFFFF0u; break;                // data past the end
        case 6: spec.fmt_sample_rate = 0; break;                          // unreadable
        case 7: spec.fmt_channels = 65535; break;                         // unreadable
        case 8: spec.after_data = {ixml_chunk(xml_nested(2000))}; break;  // names fail
        case 9: spec.after_data = {ixml_chunk(billion_laughs())}; break;  // names fail
        case 10: {                                                        // cut short
            std::vector<std::uint8_t> bytes = wav_bytes(spec, s);
            bytes.resize(bytes.size() / 2);
            write_bytes(path, bytes);
            return;
        }
        case 11: write_text(path, "not a recording at all\n"); return;
    }
    write_wav(path, spec, s);
}

// Counts what a scan reports and keeps nothing else.
class CountingSink : public ScanSink {
public:
    std::size_t files = 0;
    std::size_t records = 0;
    std::size_t notes = 0;

    void progress_label(const std::string&) override {}
    void progress_value(double) override {}
    void log_line(const LogLine& line) override {
        if (line.text.find("Could not") != std::string::npos) ++notes;
    }
    void record(const DropoutRecord&) override { ++records; }
    void file_done(const ScannedFile&) override { ++files; }
    void summary(const std::string&, const ScanTally&) override {}
    void finished() override {}
};

// Bytes the allocator has handed out and not had back.
std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("GAPWARDEN_SOAK_RESTARTED")) {
        setenv("GAPWARDEN_SOAK_RESTARTED", "1", 1);
        setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", 1);
        execv("/proc/self/exe", argv);
        // Without a restart the figures still stand, with the cache's rise in them.
    }
    std::size_t n_files = 300;
    int runs = 6;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0)
            n_files = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
    }
    if (n_files == 0 || runs < 2 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: gapwarden-soak [--files N] [--runs R]   (N >= 1, R >= 2)\n");
        return 2;
    }

    TempDir dir;
    for (std::size_t i = 0; i < n_files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "day%zu/T%04zu.WAV", i % 5 + 1, i);
        write_recording(dir.file(name), i);
    }
    std::printf("Soak: %zu recordings in %s, %d scans\n", n_files, dir.path().c_str(), runs);
    std::printf("%4s %6s %8s %6s %9s %10s %10s %14s\n", "scan", "files", "dropouts", "notes", "seconds", "RSS kB",
                "peak kB", "heap in use B");

    std::size_t heap_first = 0;
    std::size_t heap_last = 0;
    long rss_first = 0;
    long rss_last = 0;
    for (int run = 1; run <= runs; ++run) {
        CountingSink sink;
        const auto start = std::chrono::steady_clock::now();
        run_scan(dir.path(), 25.0, sink);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        malloc_trim(0);
        const std::size_t heap = heap_in_use();
        const long rss = status_kb("VmRSS");
        std::printf("%4d %6zu %8zu %6zu %9.2f %10ld %10ld %14zu\n", run, sink.files, sink.records, sink.notes, seconds,
                    rss, status_kb("VmHWM"), heap);
        std::fflush(stdout);
        if (run == 1) {
            heap_first = heap;
            rss_first = rss;
        }
        heap_last = heap;
        rss_last = rss;
    }
    std::printf("From the first scan to the last: RSS %+ld kB, heap in use %+lld B\n", rss_last - rss_first,
                static_cast<long long>(heap_last) - static_cast<long long>(heap_first));
    return 0;
}
