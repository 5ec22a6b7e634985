// The layers of the source tree, read from the sources themselves: the engine
// never includes the window or the command, those two never include each
// other, and inside the engine no file includes one from a higher layer.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wav_writer.h"

namespace gapwarden {
namespace {

namespace fs = std::filesystem;

// The engine's files by layer, lowest first; a file may include its own
// layer and those below it. A new file in analysis/ gets its line here.
const std::map<std::string, int> ENGINE_LAYERS = {
    // 0: text, numbers, bytes and time, needing nothing else
    {"analysis_base", 0},
    {"ascii_text", 0},
    {"byte_source", 0},
    {"raw_sample_format", 0},
    {"number_text", 0},
    {"utf8_text", 0},
    {"timecode", 0},
    {"version", 0},
    // 1: reading a file: its chunks, its metadata, its samples
    {"file_access", 1},
    {"riff_chunks", 1},
    {"block_buffer", 1},
    {"metadata_reader", 1},
    {"sample_source", 1},
    // 2: measuring: window peaks and the runs of silence in them
    {"window_peaks", 2},
    {"raw_peaks", 2},
    {"fault_scan", 2},
    {"measure_peaks", 2},
    {"dropout_finder", 2},
    {"detection", 2},
    // 3: what a dropout is once found, and what is said of it
    {"dropout_record", 3},
    {"record_columns", 3},
    {"scan_messages", 3},
    // 4: one file or one take, start to end
    {"analyse_file", 4},
    {"analyse_take", 4},
    {"region_peaks", 4},
    // 5: a whole scan: folders, takes, worker threads
    {"wav_discovery", 5},
    {"scan_roots", 5},
    {"ordered_pool", 5},
    {"takes", 5},
    {"scan", 5},
    // 6: reports written from a scan
    {"csv_report", 6},
    {"report_save", 6},
    {"review_marks", 6},
    {"marker_exports", 6},
    {"sound_report", 6},
    {"qc_report", 6},
};

struct Include {
    fs::path file;  // relative to the root
    int line = 0;
    std::string target;  // as written between the quotes
};

std::vector<Include> quoted_includes(const fs::path& root, const fs::path& relative) {
    std::vector<Include> found;
    std::ifstream in(root / relative);
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        const std::size_t start = text.find_first_not_of(" \t");
        if (start == std::string::npos || text.compare(start, 8, "#include") != 0) continue;
        const std::size_t open = text.find_first_of("\"<", start + 8);
        if (open == std::string::npos) continue;
        const std::size_t close = text.find(text[open] == '"' ? '"' : '>', open + 1);
        if (close == std::string::npos) continue;
        const std::string target = text.substr(open + 1, close - open - 1);
        if (text[open] == '<') {
            // Only the toolkit matters among the angle-bracket includes.
            if (target.rfind("Q", 0) == 0) found.push_back({relative, line, "<" + target + ">"});
            continue;
        }
        found.push_back({relative, line, target});
    }
    return found;
}

std::vector<fs::path> sources_in(const fs::path& root, const std::string& folder) {
    std::vector<fs::path> files;
    if (!fs::is_directory(root / folder)) return files;
    for (const auto& entry : fs::directory_iterator(root / folder)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".h" || ext == ".cpp" || ext == ".in") files.push_back(fs::relative(entry.path(), root));
    }
    return files;
}

std::string stem_of(const fs::path& file) {
    std::string name = file.filename().string();
    return name.substr(0, name.find('.'));
}

std::string where(const Include& include) {
    return include.file.generic_string() + ":" + std::to_string(include.line) + " includes " + include.target;
}

// Every include in analysis/, app/, cli/ and the program entry that runs
// against the layers, one line each.
std::vector<std::string> layer_faults(const fs::path& root) {
    std::vector<std::string> faults;
    for (const fs::path& file : sources_in(root, "analysis")) {
        const auto own = ENGINE_LAYERS.find(stem_of(file));
        if (own == ENGINE_LAYERS.end()) {
            faults.push_back(file.generic_string() + " has no layer");
            continue;
        }
        for (const Include& include : quoted_includes(root, file)) {
            if (include.target.front() == '<') {
                faults.push_back(where(include) + ": the engine does not use the toolkit");
                continue;
            }
            const fs::path target(include.target);
            const std::string folder = target.has_parent_path() ? target.parent_path().generic_string() : "";
            if (folder.empty()) {
                faults.push_back(where(include) + ": not named by its folder");
                continue;
            }
            if (folder != "analysis") {
                faults.push_back(where(include) + ": outside the engine");
                continue;
            }
            const auto theirs = ENGINE_LAYERS.find(stem_of(target));
            if (theirs == ENGINE_LAYERS.end()) {
                faults.push_back(where(include) + ": no such engine file");
            } else if (theirs->second > own->second) {
                faults.push_back(where(include) + ": a higher layer");
            }
        }
    }
    // The window and the command stand side by side on the engine.
    const std::map<std::string, std::set<std::string>> allowed = {
        {"app", {"analysis", "app"}}, {"cli", {"analysis", "cli"}}, {"", {"analysis", "app"}}};
    std::vector<fs::path> upper = sources_in(root, "app");
    for (const fs::path& file : sources_in(root, "cli")) upper.push_back(file);
    upper.push_back("gapwarden_app.cpp");
    for (const fs::path& file : upper) {
        const std::string own = file.has_parent_path() ? file.parent_path().generic_string() : "";
        for (const Include& include : quoted_includes(root, file)) {
            if (include.target.front() == '<') {
                if (own == "cli") faults.push_back(where(include) + ": the command does not use the toolkit");
                continue;
            }
            const fs::path target(include.target);
            const std::string folder = target.has_parent_path() ? target.parent_path().generic_string() : "";
            // moc's output for a source file is named by the file alone.
            if (folder.empty() && target.extension() == ".moc") continue;
            if (folder.empty()) {
                faults.push_back(where(include) + ": not named by its folder");
                continue;
            }
            if (allowed.at(own).count(folder) == 0) faults.push_back(where(include) + ": across the layers");
        }
    }
    return faults;
}

TEST(Layers, NoIncludeRunsUpALayer) {
    const fs::path root = GAPWARDEN_SOURCE_DIR;
    ASSERT_TRUE(fs::is_directory(root / "analysis")) << root;
    ASSERT_GT(sources_in(root, "analysis").size(), ENGINE_LAYERS.size()) << "the engine's sources were not found";
    const std::vector<std::string> faults = layer_faults(root);
    for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

TEST(Layers, EachKindOfCrossingIsFound) {
    const test::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "analysis");
    fs::create_directories(root / "app");
    fs::create_directories(root / "cli");
    auto write = [&](const std::string& name, const std::string& text) { std::ofstream(root / name) << text; };
    write("analysis/timecode.h", "#include \"analysis/scan.h\"\n#include <QString>\n");
    write("analysis/scan.h", "#include \"analysis/timecode.h\"\n  #include \"app/dialogs.h\"\n");
    write("analysis/shiny_new.cpp", "#include \"analysis/scan.h\"\n");
    write("analysis/riff_chunks.cpp", "#include \"riff_chunks.h\"\n#include \"analysis/no_such.h\"\n");
    write("app/dialogs.cpp",
          "#include \"cli/signal_stop.h\"\n#include \"dialogs.moc\"\n#include <QDialog>\n#include \"theme.h\"\n");
    write("cli/json_output.cpp", "#include \"app/dialogs.h\"\n#include <QJsonDocument>\n");
    write("gapwarden_app.cpp", "#include \"app/dropout_app.h\"\n#include \"cli/signal_stop.h\"\n");

    std::vector<std::string> faults = layer_faults(root);
    std::sort(faults.begin(), faults.end());
    const std::vector<std::string> expected = {
        "analysis/riff_chunks.cpp:1 includes riff_chunks.h: not named by its folder",
        "analysis/riff_chunks.cpp:2 includes analysis/no_such.h: no such engine file",
        "analysis/scan.h:2 includes app/dialogs.h: outside the engine",
        "analysis/shiny_new.cpp has no layer",
        "analysis/timecode.h:1 includes analysis/scan.h: a higher layer",
        "analysis/timecode.h:2 includes <QString>: the engine does not use the toolkit",
        "app/dialogs.cpp:1 includes cli/signal_stop.h: across the layers",
        "app/dialogs.cpp:4 includes theme.h: not named by its folder",
        "cli/json_output.cpp:1 includes app/dialogs.h: across the layers",
        "cli/json_output.cpp:2 includes <QJsonDocument>: the command does not use the toolkit",
        "gapwarden_app.cpp:2 includes cli/signal_stop.h: across the layers",
    };
    EXPECT_EQ(faults, expected);
}

}  // namespace
}  // namespace gapwarden
