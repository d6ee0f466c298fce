// Replays the fuzzers' seed corpus and every input a fuzzer ever found through the same property checks,
// so a fixed finding stays fixed in ordinary builds too.
#include "fuzz_properties.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// This gathers the regular files for one fuzzer kind from both the corpus and regressions folders,
// skipping names that start with a dot. A folder that does not exist is passed over, so the list
// is empty only when neither folder holds such a file.
std::vector<std::filesystem::path> inputs_under(std::string const& kind)
{
    std::vector<std::filesystem::path> paths;
    for (char const* folder : { "corpus", "regressions" }) {
        auto root = std::filesystem::path(VARNOX_SOURCE_DIR) / "fuzz" / folder / kind;
        if (!std::filesystem::exists(root))
            continue;
        for (auto const& entry : std::filesystem::directory_iterator(root)) {
            if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
                paths.push_back(entry.path());
        }
    }
    return paths;
}

std::string contents(std::filesystem::path const& path)
{
    // The file is read in binary mode, so bytes such as CR or NUL reach the property checks
    // unchanged.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(FuzzReplay, RequestInputsKeepTheirProperties)
{
    auto paths = inputs_under("request");
    // An empty list fails the test, so a corpus that is moved or missing cannot pass silently.
    ASSERT_FALSE(paths.empty());
    for (auto const& path : paths) {
        SCOPED_TRACE(path.string());
        fuzz::check_request_properties(contents(path));
    }
}

TEST(FuzzReplay, StartBodyInputsKeepTheirProperties)
{
    auto paths = inputs_under("start_body");
    ASSERT_FALSE(paths.empty());
    for (auto const& path : paths) {
        SCOPED_TRACE(path.string());
        fuzz::check_start_body_properties(contents(path));
    }
}

}
