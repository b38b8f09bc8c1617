/*
 * Checks where the path helpers look. The roaming data folder comes from KORVALA_DATA_HOME, then
 * from an absolute XDG_DATA_HOME, then from HOME/.local/share. The temporary folder comes from
 * KORVALA_TEMP or TMPDIR, but the result is empty when that folder does not exist. Each ScopedEnv
 * restores its variable when its block closes, which keeps the cases apart.
 */
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "scratch.h"

namespace {

using namespace korvala::platform;
using korvala::test::ScopedEnv;
using korvala::test::ScratchFolder;

TEST(Paths, RoamingDataFollowsOverrideThenXdgThenHome) {
    ScopedEnv home("HOME", "/home/anna");
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/data/anna");
        ScopedEnv over("KORVALA_DATA_HOME", "/scratch/data");
        EXPECT_EQ(roamingDataFolder(), "/scratch/data");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/data/anna");
        // An empty override is treated as unset, so XDG_DATA_HOME decides.
        ScopedEnv over("KORVALA_DATA_HOME", "");
        EXPECT_EQ(roamingDataFolder(), "/data/anna");
    }
    // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
    ScopedEnv xdg("XDG_DATA_HOME", "relative/dir");
    ScopedEnv over("KORVALA_DATA_HOME", "");
    EXPECT_EQ(roamingDataFolder(), "/home/anna/.local/share");
}

TEST(Paths, TemporaryFolderMustExist) {
    ScratchFolder scratch;
    ScopedEnv tmpdir("TMPDIR", scratch.path().string());
    {
        ScopedEnv over("KORVALA_TEMP", "");
        // With the override empty, TMPDIR gives the answer.
        EXPECT_EQ(temporaryFolder(), scratch.path());
    }
    ScopedEnv over("KORVALA_TEMP", (scratch.path() / "missing").string());
    EXPECT_TRUE(temporaryFolder().empty());
}

TEST(Paths, ExecutableIsThisTestProgram) {
    // This depends on the name the build gives the test binary.
    EXPECT_EQ(executablePath().filename(), "platform_tests");
}

}  // namespace
