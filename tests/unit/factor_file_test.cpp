// SPDX-License-Identifier: GPL-3.0-or-later
// Saving the tester factor file: what killed saves of the same file left
// beside it goes at the next save, nothing else does, and a save still
// writing keeps its temporary file.
#include "tester/factor_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "system/regular_file.h"
#include "tests/unit/tester_fixture.h"

namespace caltrim::tester {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFactorFile = "UNIT-42.txt";

// Every name in the current directory.
std::vector<std::string> namesHere() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FactorFileSave : public TesterDirectory {
protected:
    void SetUp() override {
        TesterDirectory::SetUp();
        run.record.working.FactorFileStem1 = "UNIT";
        run.record.working.FactorFileStem2 = "42";
        writeFile(kFactorFile, factorFileText(FactorList{}));
        for (int n = 1; n <= kFactorSlots; ++n)
            run.TesterFactorList[n] = std::to_string(2000 + n);
    }
    std::string savedText() const { return factorFileText(run.TesterFactorList); }

    IetrimRun run{window, port, clock};
};

TEST_F(FactorFileSave, ASaveRemovesWhatKilledSavesOfTheFileLeftAndNothingElse) {
    // Left by saves that died before their rename: named as the save names
    // its temporary files of this factor file.
    std::vector<std::string> stale = {".UNIT-42.txt.Ab12Cd", ".UNIT-42.txt.zzzzzz",
                                      ".UNIT-42.txt.000000"};
    for (const std::string& name : stale)
        writeFile(name, "half a file");
#ifndef _WIN32
    // And one a save really left, killed between its flush and its rename.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)replaceFile(kFactorFile, "killed", [] { ::_exit(9); });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
#endif
    // Named otherwise, or no regular file: not this file's leftovers.
    std::vector<std::string> others = {
        ".UNIT-42.txt.Ab12C",   ".UNIT-42.txt.Ab12Cde", ".UNIT-42.txt.Ab-2Cd",
        ".UNIT-42.txt.tmp",     "UNIT-42.txt.Ab12Cd",   ".UNIT-43.txt.Ab12Cd",
        "x.UNIT-42.txt.Ab12Cd", ".UNIT-42.txt..Ab12C",  "ExtCtrl.dat",
        ".ExtCtrl.dat.Ab12Cd",
    };
#ifndef _WIN32
    // Windows drops a name's trailing dot: there it is a leftover's name.
    others.push_back(".UNIT-42.txt.Ab12Cd.");
#endif
    for (const std::string& name : others)
        writeFile(name, "keep me");
    fs::create_directory(".UNIT-42.txt.Qw12Er");
    writeFile(".UNIT-42.txt.Qw12Er/inside", "keep me");
    std::vector<std::string> kept = others;
    kept.push_back(".UNIT-42.txt.Qw12Er");
    std::error_code ec;
    fs::create_symlink("ExtCtrl.dat", ".UNIT-42.txt.Ln12Ks", ec);
    if (!ec) kept.push_back(".UNIT-42.txt.Ln12Ks");
    kept.push_back(kFactorFile);
    std::sort(kept.begin(), kept.end());
    ASSERT_GT(namesHere().size(), kept.size());

    ASSERT_TRUE(saveFactorFile(run));
    EXPECT_EQ(namesHere(), kept);
    EXPECT_EQ(readFile(kFactorFile), savedText());
    for (const std::string& name : others)
        EXPECT_EQ(readFile(name), "keep me") << name;
    EXPECT_EQ(readFile(".UNIT-42.txt.Qw12Er/inside"), "keep me");
    EXPECT_TRUE(window.boxes.empty());
}

// A save of the same file that is still writing (here: another save runs
// while it writes) keeps its temporary file, and both saves come through.
TEST_F(FactorFileSave, ASaveStillWritingKeepsItsTemporaryFile) {
    bool inner = false;
    const ReplaceResult outer = replaceFileBy(kFactorFile, [&](RegularFile& file) {
        inner = saveFactorFile(run);
        return file.writeAll("written last");
    });
    EXPECT_TRUE(inner);
    EXPECT_TRUE(outer.replaced) << outer.reason;
    EXPECT_EQ(readFile(kFactorFile), "written last");
    EXPECT_EQ(namesHere(), std::vector<std::string>{kFactorFile});
    EXPECT_TRUE(window.boxes.empty());
}

} // namespace
} // namespace caltrim::tester
