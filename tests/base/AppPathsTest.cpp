// Where the resources are read from: the first candidate folder that holds
// the marker file, and the paths built under the chosen one.
#include "base/AppPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

const std::string Marker = "resources//kiv/tavo.model3.json";

TEST(FindResourceRoot, TheFirstFolderThatHoldsTheCharacterWins)
{
    const fs::path work = testenv::Home() / "work";
    const fs::path beside = testenv::Home() / "build";
    const fs::path source = testenv::Home() / "source";
    const fs::path whole = testenv::Home() / "whole";
    for (const fs::path& folder : {work, beside, source, whole}) fs::create_directories(folder);
    // A build folder with the images only, as builds used to make it.
    testenv::WriteFile(beside / "resources/imgs/Icon.png", "png");
    testenv::WriteFile(source / "resources/kiv/tavo.model3.json", "{}");
    testenv::WriteFile(whole / "resources/kiv/tavo.model3.json", "{}");
    // The setting's name as a folder is no character either.
    fs::create_directories(work / "resources/kiv/tavo.model3.json");

    struct Case {
        const char* name;
        std::vector<fs::path> candidates;
        std::optional<fs::path> found;
    } cases[] = {
        {"working folder first", {whole, beside, source}, whole},
        {"partial build folder skipped", {work, beside, source}, source},
        {"beside the executable before the source tree", {work, whole, source}, whole},
        {"a missing or empty candidate is passed over", {testenv::Home() / "gone", fs::path(), source}, source},
        {"none holds it", {work, beside}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindResourceRoot(c.candidates, Marker), c.found);
    }
}

TEST(ResourcePath, RelativeInTheWorkingFolderElseUnderTheRoot)
{
    ResourceRoot.clear();
    EXPECT_EQ(ResourcePath("resources//kiv/"), "resources//kiv/");
    ResourceRoot = "/opt/zibu";
    EXPECT_EQ(ResourcePath("resources//kiv/"), "/opt/zibu/resources//kiv/");
    ResourceRoot = "/opt/zibu/";
    EXPECT_EQ(ResourcePath("resources/imgs/Avatar.png"), "/opt/zibu/resources/imgs/Avatar.png");
    ResourceRoot.clear();
}

}  // namespace
