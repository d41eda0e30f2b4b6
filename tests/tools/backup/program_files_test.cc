/*
 * Pins down how saved program text becomes backup files: the two-way mapping between program names
 * and file names, the split of one text into programs and the rest, and the files a snapshot
 * holds. Expected names and texts are written out in full, so a change to either rule fails here.
 */
#include "tools/lumo/backup/program_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

namespace lumo_tool::backup {
namespace {

std::string lower(std::string s) {
    // tolower is undefined for a negative char, hence the cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(ProgramFileName, MapsEveryNameToASafeNameOfItsOwn) {
    struct Case {
        std::string program;
        std::string file;
    };
    // A capital becomes a caret and its small letter, and an escaped byte becomes % and two
    // upper-case hex digits: 'P' gives ^p and '.' (0x2E) gives %2E.
    const Case cases[] = {
        {"pick_and_place", "pick_and_place.pg"},
        {"Pick.Up", "^pick%2E^up.pg"},
        {"PICK.UP", "^p^i^c^k%2E^u^p.pg"},
        {"a/b\\c:d", "a%2Fb%5Cc%3Ad.pg"},
        {"..", "%2E%2E.pg"},
        {"con", "con.pg"},  // never a device: every program file has ".pg"
        {"x^y%z", "x%5Ey%25z.pg"},
        {"w\xe4rme", "w%E4rme.pg"},
        {"tab\there", "tab%09here.pg"},
    };
    // Without the carets Pick.Up and PICK.UP would both fold to pick%2eup.pg, and the second
    // insert would fail.
    std::set<std::string> seen_folded;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        std::string file = program_file_name(c.program);
        EXPECT_EQ(file, c.file);
        EXPECT_EQ(program_name_of_file(file), c.program);
        EXPECT_TRUE(std::all_of(file.begin(), file.end(), [](char ch) {
            return std::islower(static_cast<unsigned char>(ch)) ||
                   std::isdigit(static_cast<unsigned char>(ch)) ||
                   std::string("^%_-.ABCDEF").find(ch) != std::string::npos;
        }));
        // Apart even where the file system folds letter case.
        EXPECT_TRUE(seen_folded.insert(lower(file)).second);
    }
}

TEST(ProgramFileName, FilesTheRuleDoesNotMakeNameNoProgram) {
    // Near misses of the rule: a bare capital, lower-case or invalid hex, a caret before a capital
    // or before nothing, an empty name, a missing suffix. The answer for each is an empty name.
    for (const char* file :
         {"outside.txt", "Abc.pg", "%2e.pg", "%zz.pg", "^A.pg", ".pg", "a^.pg", "abc"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(program_name_of_file(file), "");
    }
}

TEST(SplitPrograms, EveryByteLandsInOneProgramOrOutside) {
    const std::string saved =
        "; cell 4\r\n"
        ".PROGRAM main(a, b)\r\n  CALL sub\r\n.END\r\n"
        "\r\n"
        ".program Sub()\r\n  HOME\r\n  .end  \r\n"
        ".PROGRAMS are not a header\r\n"
        ".PROGRAM main()\r\n  SPEED 5\r\n.END\r\n"
        ".PROGRAM open()\r\n  HOME\r\n"  // no .END: the next header begins a program
        ".PROGRAM cut()\r\n  LMOVE a";
    SplitFile split = split_programs(saved);
    ASSERT_EQ(split.programs.size(), 5u);
    EXPECT_EQ(split.programs[0].name, "main");
    EXPECT_EQ(split.programs[0].text, ".PROGRAM main(a, b)\r\n  CALL sub\r\n.END\r\n");
    EXPECT_EQ(split.programs[1].name, "Sub");
    EXPECT_EQ(split.programs[1].text, ".program Sub()\r\n  HOME\r\n  .end  \r\n");
    EXPECT_EQ(split.programs[3].text, ".PROGRAM open()\r\n  HOME\r\n");
    EXPECT_EQ(split.programs[4].text, ".PROGRAM cut()\r\n  LMOVE a");  // no .END: to the end
    for (std::size_t i = 0; i < split.programs.size(); ++i) {
        // The last two, open and cut, have no .END.
        EXPECT_EQ(split.programs[i].complete, i < 3) << i;
    }
    EXPECT_EQ(split.outside, "; cell 4\r\n\r\n.PROGRAMS are not a header\r\n");

    // With the texts checked above, equal sizes show that no byte was dropped or stored twice.
    std::size_t total = split.outside.size();
    for (const SavedProgram& p : split.programs) total += p.text.size();
    EXPECT_EQ(total, saved.size());

    auto files = snapshot_files(saved);
    EXPECT_EQ(files.at("all.pg"), saved);
    EXPECT_EQ(files.at("outside.txt"), split.outside);
    // A name saved twice keeps both texts in its one file.
    EXPECT_EQ(files.at("programs/main.pg"), split.programs[0].text + split.programs[2].text);
    EXPECT_EQ(files.at("programs/^sub.pg"), split.programs[1].text);
    // Five programs make four files, as both mains share one; all.pg and outside.txt bring it to
    // six.
    EXPECT_EQ(files.size(), 6u);
}

TEST(SplitPrograms, NoOutsideFileWhenEverythingIsAProgram) {
    auto files = snapshot_files(".PROGRAM a()\n.END\n");
    EXPECT_EQ(files.count("outside.txt"), 0u);
    EXPECT_EQ(files.size(), 2u);
}

}  // namespace
}  // namespace lumo_tool::backup
