// The real recorder files kept beside the project, with the catalogue of
// what each holds (expected_metadata.json), read in place.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

namespace gapwarden::test {

inline std::filesystem::path recorder_files_root() { return GAPWARDEN_REALDATA_DIR; }

// The catalogue, or nullopt when the folder is absent (the test then skips).
inline std::optional<nlohmann::json> recorder_catalogue() {
    const std::filesystem::path path = recorder_files_root() / "expected_metadata.json";
    if (!std::filesystem::exists(path)) return std::nullopt;
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

}  // namespace gapwarden::test
