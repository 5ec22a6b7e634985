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

// The engine's layers, lowest first, one folder of analysis/ each; a file
// may include its own layer and those below it. Where a file stands is the
// folder it is in.
const std::vector<std::string> ENGINE_LAYERS = {
    "text",     // text, numbers, bytes and time, needing nothing else
    "wav",      // reading a file: its chunks, its metadata, its samples
    "measure",  // window peaks, the runs of silence in them, the per-sample checks
    "record",   // what a finding is once made, and what is said of it
    "analyse",  // one file or one take, start to end
    "scan",     // a whole scan: folders, takes, worker threads
    "report",   // reports written from a scan
};

// The layer of an engine folder such as "analysis/scan", or -1.
int layer_of(const std::string& folder) {
    const std::string prefix = "analysis/";
    if (folder.rfind(prefix, 0) != 0) return -1;
    const auto found = std::find(ENGINE_LAYERS.begin(), ENGINE_LAYERS.end(), folder.substr(prefix.size()));
    return found == ENGINE_LAYERS.end() ? -1 : static_cast<int>(found - ENGINE_LAYERS.begin());
}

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
    std::sort(files.begin(), files.end());
    return files;
}

// The engine's sources: those in its layer folders, and any found elsewhere
// under analysis/ (which the layers test reports as standing in no layer).
std::vector<fs::path> engine_sources(const fs::path& root) {
    std::vector<fs::path> files;
    if (!fs::is_directory(root / "analysis")) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root / "analysis")) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".h" || ext == ".cpp" || ext == ".in") files.push_back(fs::relative(entry.path(), root));
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string where(const Include& include) {
    return include.file.generic_string() + ":" + std::to_string(include.line) + " includes " + include.target;
}

// Every include in analysis/, app/, cli/ and the program entry that runs
// against the layers, one line each.
std::vector<std::string> layer_faults(const fs::path& root) {
    std::vector<std::string> faults;
    for (const fs::path& file : engine_sources(root)) {
        const int own = layer_of(file.parent_path().generic_string());
        if (own < 0) {
            faults.push_back(file.generic_string() + " stands in no layer folder");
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
            if (folder.rfind("analysis", 0) != 0) {
                faults.push_back(where(include) + ": outside the engine");
                continue;
            }
            const int theirs = layer_of(folder);
            if (theirs < 0) {
                faults.push_back(where(include) + ": no such layer");
            } else if (!fs::exists(root / target) && !fs::exists(root / (target.string() + ".in"))) {
                faults.push_back(where(include) + ": no such engine file");
            } else if (theirs > own) {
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
            const std::string top = folder.substr(0, folder.find('/'));
            if (allowed.at(own).count(top) == 0) faults.push_back(where(include) + ": across the layers");
        }
    }
    return faults;
}

TEST(Layers, NoIncludeRunsUpALayer) {
    const fs::path root = GAPWARDEN_SOURCE_DIR;
    ASSERT_TRUE(fs::is_directory(root / "analysis")) << root;
    for (const std::string& layer : ENGINE_LAYERS)
        EXPECT_FALSE(sources_in(root, "analysis/" + layer).empty()) << "no sources in analysis/" << layer;
    const std::vector<std::string> faults = layer_faults(root);
    for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

TEST(Layers, EachKindOfCrossingIsFound) {
    const test::TempDir dir;
    const fs::path root = dir.path();
    for (const char* folder : {"analysis/text", "analysis/wav", "analysis/scan", "app", "cli"})
        fs::create_directories(root / folder);
    auto write = [&](const std::string& name, const std::string& text) { std::ofstream(root / name) << text; };
    write("analysis/text/timecode.h", "#include \"analysis/scan/scan.h\"\n#include <QString>\n");
    write("analysis/text/version.h.in", "#define GAPWARDEN_VERSION \"@PROJECT_VERSION@\"\n");
    write(
        "analysis/scan/scan.h",
        "#include \"analysis/text/timecode.h\"\n  #include \"app/dialogs.h\"\n#include \"analysis/text/version.h\"\n");
    write("analysis/shiny_new.cpp", "#include \"analysis/scan/scan.h\"\n");
    write("analysis/wav/riff_chunks.cpp",
          "#include \"riff_chunks.h\"\n#include \"analysis/wav/no_such.h\"\n#include \"analysis/timecode.h\"\n"
          "#include \"analysis/sound/level.h\"\n");
    write("app/dialogs.cpp",
          "#include \"cli/signal_stop.h\"\n#include \"dialogs.moc\"\n#include <QDialog>\n#include \"theme.h\"\n"
          "#include \"analysis/scan/scan.h\"\n");
    write("cli/json_output.cpp", "#include \"app/dialogs.h\"\n#include <QJsonDocument>\n");
    write("gapwarden_app.cpp", "#include \"app/dropout_app.h\"\n#include \"cli/signal_stop.h\"\n");

    std::vector<std::string> faults = layer_faults(root);
    std::sort(faults.begin(), faults.end());
    const std::vector<std::string> expected = {
        "analysis/scan/scan.h:2 includes app/dialogs.h: outside the engine",
        "analysis/shiny_new.cpp stands in no layer folder",
        "analysis/text/timecode.h:1 includes analysis/scan/scan.h: a higher layer",
        "analysis/text/timecode.h:2 includes <QString>: the engine does not use the toolkit",
        "analysis/wav/riff_chunks.cpp:1 includes riff_chunks.h: not named by its folder",
        "analysis/wav/riff_chunks.cpp:2 includes analysis/wav/no_such.h: no such engine file",
        "analysis/wav/riff_chunks.cpp:3 includes analysis/timecode.h: no such layer",
        "analysis/wav/riff_chunks.cpp:4 includes analysis/sound/level.h: no such layer",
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
