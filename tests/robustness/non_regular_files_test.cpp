// Things that are not recordings but carry a recording's name: FIFOs,
// sockets, devices, symbolic links to them, dangling links, folders. None may
// be opened in a way that blocks, and a scan passes over them.

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include "analysis/analyse/analyse_file.h"
#include "analysis/scan/scan.h"
#include "analysis/wav/metadata_reader.h"
#include "collecting_sink.h"
#include "robustness_support.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

// Fills a folder with entries named like recordings, only two of them regular files, then checks
// the folder scan and the single-file readers against it. The fixture builds the tree afresh for
// each test. Both tests call the engine through returns_without_blocking and hand it the two
// FIFOs, so that a reader stuck on one can be released and the test can fail instead of hanging.
// The scan must report just the two real files, while the direct readers must give a note, a zero
// time reference and default names.
void write_recording(const fs::path& path) {
    WavSpec spec;
    spec.after_data = {bext_chunk(48000), ixml_chunk(ixml_with_tracks({"MixL", "MixR", "Boom"}))};
    Samples s = Samples::zeros(48000, 3);
    s.tone(0, 0, s.frames(), 0.5, 1000.0, 48000);
    s.tone(2, 0, s.frames(), 0.5, 700.0, 48000);
    write_wav(path, spec, s);
}

// A bound Unix socket at path; the descriptor stays open for the test.
class BoundSocket {
public:
    explicit BoundSocket(const fs::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        // A path that fills sun_path is refused too, which keeps a terminating zero after the
        // name. Returning here leaves bound_ false, so SetUp stops the test.
        if (fd_ < 0 || text.size() >= sizeof address.sun_path) return;
        text.copy(address.sun_path, text.size());
        // Binding is what creates the entry in the folder; nobody needs to listen on it.
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~BoundSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    bool bound() const { return bound_; }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// The scanned folder holds one real recording among things that only look
// like recordings; a FIFO lies outside it, reached through a link.
class SpecialFiles : public ::testing::Test {
protected:
    void SetUp() override {
        scan_dir = dir.path() / "cards";
        // This also creates scan_dir above it. The folder must be entered in spite of its name, as
        // the scan is expected to find inner.wav inside.
        fs::create_directories(scan_dir / "folder.wav");
        fs::create_directories(dir.path() / "elsewhere");
        write_recording(scan_dir / "good.wav");
        write_recording(scan_dir / "folder.wav" / "inner.wav");
        fifo = scan_dir / "fifo.wav";
        // Without a .wav ending and outside scan_dir, this one is reached by the scan only through
        // link_to_fifo.wav.
        outside_fifo = dir.path() / "elsewhere" / "pipe";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        ASSERT_EQ(::mkfifo(outside_fifo.c_str(), 0644), 0);
        fs::create_symlink(outside_fifo, scan_dir / "link_to_fifo.wav");
        fs::create_symlink("/dev/null", scan_dir / "link_to_device.wav");
        fs::create_symlink(dir.path() / "elsewhere" / "missing.wav", scan_dir / "dangling.wav");
        socket_path = scan_dir / "socket.wav";
        socket = std::make_unique<BoundSocket>(socket_path);
        ASSERT_TRUE(socket->bound());
    }

    TempDir dir;
    fs::path scan_dir;
    fs::path fifo;
    fs::path outside_fifo;
    fs::path socket_path;
    // Declared after dir and so destroyed before it: the descriptor is closed before the TempDir
    // goes.
    std::unique_ptr<BoundSocket> socket;
};

TEST_F(SpecialFiles, ScanAnalysesOnlyTheRecordings) {
    CollectingSink sink;
    const bool returned = returns_without_blocking([&] { run_scan(scan_dir, 25.0, sink); }, {fifo, outside_fifo});
    ASSERT_TRUE(returned) << "the scan blocked on a FIFO";
    EXPECT_TRUE(sink.finished_called);
    std::vector<std::string> scanned;
    for (const ScannedFile& f : sink.files) scanned.push_back(f.rel);
    // The order counts as well as the names, since whole vectors are compared.
    EXPECT_EQ(scanned, (std::vector<std::string>{"folder.wav/inner.wav", "good.wav"}));
    for (const ScannedFile& f : sink.files) {
        ASSERT_TRUE(f.analysis.format.has_value()) << f.rel;
        EXPECT_EQ(f.analysis.format->track_names, (std::vector<std::string>{"MixL", "MixR", "Boom"}));
    }
}

TEST_F(SpecialFiles, EachIsRefusedWithoutBlocking) {
    // As if the name had been taken over after the folder was listed.
    const fs::path paths[] = {fifo,        scan_dir / "link_to_fifo.wav", scan_dir / "link_to_device.wav",
                              socket_path, scan_dir / "dangling.wav",     scan_dir / "folder.wav",
                              "/dev/zero"};
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.string());
        FileAnalysis analysis;
        // Starts at 1 so that the 0 expected below has to come from the reader.
        std::uint64_t time_reference = 1;
        std::vector<std::string> names;
        const bool returned = returns_without_blocking(
            [&] {
                analysis = analyse_file(path, 25.0);
                time_reference = read_bwf_time_reference(path);
                names = read_ixml_track_names(path, 3);
            },
            {fifo, outside_fifo});
        ASSERT_TRUE(returned) << "blocked";
        EXPECT_FALSE(analysis.format.has_value());
        ASSERT_EQ(analysis.notes.size(), 1u);
        // rfind from position 0 matches only at the start, so the reason after the prefix may
        // differ from path to path.
        EXPECT_EQ(analysis.notes[0].rfind("Could not read file: ", 0), 0u) << analysis.notes[0];
        EXPECT_EQ(time_reference, 0u);
        EXPECT_EQ(names, default_names(3));
    }
}

}  // namespace
}  // namespace gapwarden
