// Runs every vector file of a folder through the checker of its category and prints one
// line per failing case, then "N passed, M failed". Exits non-zero on any failure.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "conformance.hpp"

namespace fs = std::filesystem;
using namespace tovi::conformance;

namespace {

// Links a vector file to its checker, matched by the exact file name.
struct Category {
    std::string_view file;
    void (*check)(const tovi::JsonValue&, Report&);
};

// A .json file whose name is not in this table is skipped with a warning, not counted as a
// failure.
constexpr Category categories[] = {
    {"names.json", check_names},
    {"assets.json", check_assets},
    {"time.json", check_time},
    {"keys.json", check_keys},
    {"signatures.json", check_signatures},
    {"abi_types.json", check_abi_types},
    {"transactions.json", check_transactions},
};

}  // namespace

int main(int argc, char** argv) {
    // The folder is the first argument, or else a path relative to the working directory.
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("tests/data/vectors");
    std::error_code ec;
    std::vector<fs::path> files;
    // Only regular files ending in .json directly in the folder are read; subfolders are not
    // searched. An error opening the folder is left in ec.
    for (auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
    if (ec) {
        std::fprintf(stderr, "cannot read %s: %s\n", dir.c_str(), ec.message().c_str());
        return 2;
    }
    // Sorting makes the order of files, and so of the output, the same on every run.
    std::sort(files.begin(), files.end());

    int passed = 0, failed = 0;
    for (const fs::path& path : files) {
        const std::string name = path.filename().string();
        auto it = std::find_if(std::begin(categories), std::end(categories),
                               [&](const Category& c) { return c.file == name; });
        if (it == std::end(categories)) {
            std::printf("warning: no checks for %s; skipped\n", name.c_str());
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        Report report(name);
        // JSON that cannot be read counts as one failure for the file, and none of its cases are
        // run.
        auto doc = tovi::parse_json(buffer.str());
        if (!doc) {
            std::printf("FAIL %s: not readable JSON: %s\n", name.c_str(), doc.error().message().c_str());
            ++failed;
            continue;
        }
        try {
            // A Fatal that escapes a checker outside run_cases' own catch counts as one failure.
            // Counts already recorded in the report are kept.
            it->check(*doc, report);
        } catch (const tovi::Fatal& f) {
            report.fail(0, *doc, "fatal error: " + f.message());
        }
        passed += report.passed();
        failed += report.failed();
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    // 0 means no failures, even when no files were found; 1 means some check failed. A folder that
    // cannot be read has already returned 2.
    return failed == 0 ? 0 : 1;
}
