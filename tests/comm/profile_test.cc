// The rcc.ini reader: its line rules, the fall-back to the built-in text, and
// where it looks for the file.
#include "comm/profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "port/paths.h"
#include "support/profile_files.h"

namespace {

namespace fs = std::filesystem;
using lumo_test::read_file;
using lumo_test::ScratchDir;
using lumo_test::ScratchProfileTest;
using lumo_test::write_file;
using Zocc::builtin_profile_text;
using Zocc::profile_get_buffer;
using Zocc::profile_get_string;
using Zocc::profile_scan;
using Zocc::TextLines;

// Takes the rest of the source through its pointer, so the source is at its end when this returns
// and a second call on it gives no lines.
std::vector<std::string> all_lines(Zocc::ProfileLines* lines) {
    std::vector<std::string> out;
    std::string line;
    while (lines->next(&line)) out.push_back(line);
    return out;
}

// A key list "a\0b\0\0" as {"a", "b"}.
std::vector<std::string> split_key_list(const char* list) {
    std::vector<std::string> keys;
    // Each step passes the word and its NUL; the loop ends at the empty word that closes the list.
    // For "a\0b\0\0" key stands at 0, then 2, then 4, where it finds the closing NUL. A list
    // without that second NUL would be read past its end.
    for (const char* key = list; *key != '\0'; key += std::string(key).size() + 1) {
        keys.emplace_back(key);
    }
    return keys;
}

// The value profile_scan gives over text, or nullopt for a result of 0 with
// the buffer untouched.
std::optional<std::string> scan_value(const std::string& text, const char* section, const char* key,
                                      const char* def = nullptr, std::size_t size = 64) {
    // The '#' fill tells "nothing written" from "an empty value written". Both give a result of 0,
    // but the empty value puts a NUL in the first byte, so it comes back as "" and not as nullopt.
    std::string buffer(size, '#');
    TextLines lines(text);
    int n = profile_scan(section, key, def, buffer.data(), size, &lines);
    if (n == 0 && buffer == std::string(size, '#')) return std::nullopt;
    // The result leaves out the closing NUL, so it is at most size - 1 and can index the buffer.
    EXPECT_EQ(buffer[static_cast<std::size_t>(n)], '\0');
    return buffer.substr(0, static_cast<std::size_t>(n));
}

// Scans with a null key, which asks for the section's key names instead of one value. The default
// is null too, so an absent section gives no keys.
std::vector<std::string> scan_keys(const std::string& text, const char* section,
                                   std::size_t size = 256) {
    std::vector<char> buffer(size, '#');
    TextLines lines(text);
    int n = profile_scan(section, nullptr, nullptr, buffer.data(), size, &lines);
    if (n == 0) {
        // For an empty listing both a lone NUL and an untouched buffer are accepted.
        EXPECT_TRUE(buffer[0] == '\0' || buffer[0] == '#');
        return {};
    }
    // The list's closing NUL follows the NUL of its last word.
    EXPECT_EQ(buffer[static_cast<std::size_t>(n) - 1], '\0');
    // The result counts each word with its NUL but not the list's own: the single key "a" gives
    // "a\0\0" and a result of 2, with NULs at 1 and 2.
    EXPECT_EQ(buffer[static_cast<std::size_t>(n)], '\0');
    return split_key_list(buffer.data());
}

// ---- The built-in text

TEST(BuiltinProfileText, IsTheSourceFileByteForByte) {
    // Three parents up from this source file lead from tests/comm to the root of the tree, so the
    // test needs the sources to be there at run time, at the path the compiler was given.
    const fs::path source =
        fs::path(__FILE__).parent_path().parent_path().parent_path() / "comm" / "rcc.ini";
    ASSERT_TRUE(fs::exists(source)) << source;
    EXPECT_EQ(builtin_profile_text(), read_file(source));
}

TEST(BuiltinProfileText, IsPlainLinesEachEndedByALineFeed) {
    std::string_view text = builtin_profile_text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    EXPECT_EQ(text.find('\t'), std::string_view::npos);
    EXPECT_EQ(text.find('\0'), std::string_view::npos);
    TextLines lines(text);
    std::vector<std::string> headers;
    for (const std::string& line : all_lines(&lines)) {
        ASSERT_FALSE(line.empty());
        // A key line with leading blanks would be listed but never found by its name, so the
        // built-in text must not hold one.
        EXPECT_NE(line[0], ' ') << line;
        if (line[0] == '[') headers.push_back(line);
    }
    // The headers are compared exactly, case included. Look-ups elsewhere ask for
    // "Builtin-SaveMsg" and reach "[builtin-SaveMsg]" because names fold case.
    EXPECT_EQ(headers, (std::vector<std::string>{"[Defsig]", "[Defsig-J]", "[Alias]",
                                                 "[builtin-SaveMsg]", "[builtin-LoadMsg]"}));
}

TEST(BuiltinProfileText, HoldsTheSignalNumbers) {
    const std::string text(builtin_profile_text());
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // The two sections hold the same five names, numbered upwards from 1 in one and downwards from
    // 32 in the other, so the numbers for a name add up to 33. A section name matched only by its
    // beginning would mix them up.
    for (const Case& c : {Case{"Defsig", "MOTOR_ON", "1"}, Case{"Defsig", "ERROR", "2"},
                          Case{"Defsig", "AUTOMATIC", "3"}, Case{"Defsig", "CYCLE_START", "4"},
                          Case{"Defsig", "TEACH", "5"}, Case{"Defsig-J", "MOTOR_ON", "32"},
                          Case{"Defsig-J", "ERROR", "31"}, Case{"Defsig-J", "AUTOMATIC", "30"},
                          Case{"Defsig-J", "CYCLE_START", "29"}, Case{"Defsig-J", "TEACH", "28"}}) {
        // A key that is not found gives nullopt, which equals no string, so a missing row fails
        // here as a wrong number does.
        EXPECT_EQ(scan_value(text, c.section, c.key), c.value) << c.section << " " << c.key;
    }
    // An absent section would look the same here; that the header is there is checked with the
    // other headers above.
    EXPECT_TRUE(scan_keys(text, "Alias").empty());
}

TEST(BuiltinProfileText, ListsTheAnswerRowKeys) {
    const std::string text(builtin_profile_text());
    std::vector<std::string> save_keys, load_keys;
    for (int k = 1; k <= 8; ++k) save_keys.push_back(std::to_string(k));
    for (int k = 1; k <= 34; ++k) {
        // The built-in rows go from 1 to 34 with no 29, which leaves 33 keys.
        if (k != 29) load_keys.push_back(std::to_string(k));
    }
    EXPECT_EQ(scan_keys(text, "Builtin-SaveMsg"), save_keys);

    // All 33 keys fit into 256 bytes: 90 with their NULs, 91 with the list's.
    std::vector<char> buffer(256, '#');
    TextLines lines(text);
    // The nine one-digit keys take 2 bytes each with their NULs and the 24 two-digit keys 3 each:
    // 18 + 72 = 90.
    EXPECT_EQ(profile_scan("Builtin-LoadMsg", nullptr, "", buffer.data(), buffer.size(), &lines),
              90);
    EXPECT_EQ(buffer[90], '\0');
    // The byte after the list's closing NUL keeps its fill: nothing is written past the end of the
    // list.
    EXPECT_EQ(buffer[91], '#');
    EXPECT_EQ(split_key_list(buffer.data()), load_keys);
}

TEST(BuiltinProfileText, HoldsTheRowsInTheirCodePages) {
    const std::string text(builtin_profile_text());
    struct Case {
        const char* section;
        const char* key;
        std::string value;
    };
    // The expected rows are spelled as bytes, so they do not depend on this file's encoding. A hex
    // escape takes in every hex digit that follows it, which is why the literal is split after
    // "Dr\xfc": the "c" of "cken" would otherwise become part of the escape.
    const Case cases[] = {
        // "確認！（リターン入力）" in code page 932, then " |".
        {"Builtin-SaveMsg", "1",
         "\x8a\x6d\x94\x46\x81\x49\x81\x69\x83\x8a\x83\x5e\x81\x5b\x83\x93\x93\xfc\x97\xcd\x81\x6a"
         " |"},
        // ä 0xE4, ü 0xFC in code page 1252.
        {"Builtin-SaveMsg", "5",
         "Best\xe4tigen! (Dr\xfc"
         "cken Sie ENTER.) |"},
        {"Builtin-SaveMsg", "7", "0:abort, 9:retry | 0"},
        {"Builtin-LoadMsg", "5", "1:Programm l\xf6schen und abbrechen | 1"},
        // "確認! 実行しますか？ (はい:１, いいえ:０)" with no blank before the '|'.
        {"Builtin-LoadMsg", "6",
         "\x8a\x6d\x94\x46! \x8e\xc0\x8d\x73\x82\xb5\x82\xdc\x82\xb7\x82\xa9\x81\x48 "
         "(\x82\xcd\x82\xa2:"
         "\x82\x50, \x82\xa2\x82\xa2\x82\xa6:\x82\x4f)| 0"},
        {"Builtin-LoadMsg", "8", "Sei sicuro? (S\xec: 1, No:0) | 0"},
        {"Builtin-LoadMsg", "21", "Confermare! (Schiacciare ENTER.)|"},
        // "処理を選んで下さい。"
        {"Builtin-LoadMsg", "30",
         "\x8f\x88\x97\x9d\x82\xf0\x91\x49\x82\xf1\x82\xc5\x89\xba\x82\xb3\x82\xa2\x81\x42 | 0"},
        {"Builtin-LoadMsg", "34", "Gewuenschtes Verfahren auswaehlen | 0"},
    };
    for (const Case& c : cases) {
        // The 4096-byte buffer keeps the default of 64 from deciding how much of a row is
        // compared.
        EXPECT_EQ(scan_value(text, c.section, c.key, nullptr, 4096), c.value)
            << c.section << " " << c.key;
    }
    EXPECT_EQ(scan_value(text, "Builtin-LoadMsg", "29"), std::nullopt);
}

// ---- The scan over one text

TEST(ProfileScan, ReadsValuesByTheLineRules) {
    // The look-ups run without a default, so nullopt in value means that no key line matched and
    // nothing was written, while "" means that an empty value was found.
    struct Case {
        const char* what;
        std::string text;
        const char* section;
        const char* key;
        std::optional<std::string> value;
    };
    // Most rows change one thing about a plain "[S]" and "k=v" text. In "k===" the first '=' ends
    // the name and the other two are the value; in "k=v\r\r\n" one CR goes with the line feed and
    // the other stays in the value.
    const Case cases[] = {
        {"names fold case, blanks around '=' go, trailing blank stays", "[savemsg]\nKey  =  v \n",
         "SAVEMSG", "kEY", "v "},
        {"tabs around '='", "[S]\nk\t=\t v\n", "S", "k", "v"},
        {"text after ']' is ignored", "[S] a note\nk=v\n", "S", "k", "v"},
        {"a blank after '[' opens no section", "[ S]\nk=v\n", "S", "k", std::nullopt},
        {"a blank before ']' opens no section", "[S ]\nk=v\n", "S", "k", std::nullopt},
        {"a header cut short opens no section", "[S\nk=v\n", "S", "k", std::nullopt},
        {"a longer key name does not match", "[S]\nkey2=v\n", "S", "key", std::nullopt},
        {"a key line with leading blanks is not found", "[S]\n k=v\n", "S", "k", std::nullopt},
        {"a key without '=' is not a key line", "[S]\nk v\nk=w\n", "S", "k", "w"},
        {"the first key line wins", "[S]\nk=1\nk=2\n", "S", "k", "1"},
        {"the first section wins", "[S]\na=1\n[S]\nk=2\n", "S", "k", std::nullopt},
        {"a section ends at the next '['", "[S]\n[T]\nk=v\n", "S", "k", std::nullopt},
        {"a line of '[' ends it too", "[S]\n[\nk=v\n", "S", "k", std::nullopt},
        {"the other section's key", "[S]\nk=1\n[T]\nk=2\n", "T", "k", "2"},
        {"a CR before the line feed is dropped", "[S]\r\nk=v \r\n", "S", "k", "v "},
        {"only one CR is dropped", "[S]\nk=v\r\r\n", "S", "k", "v\r"},
        {"a value of '=' signs", "[S]\nk===\n", "S", "k", "=="},
        {"an empty value is a value", "[S]\nk=\nk=late\n", "S", "k", ""},
        {"an empty value before a CR", "[S]\nk=\r\n", "S", "k", ""},
        {"the last line without a line feed", "[S]\na=1\nk=last", "S", "k", "last"},
        {"a header without a line feed", "[S]", "S", "k", std::nullopt},
        {"only a to z fold: '@' is not '`'", "[S]\nk`=v\n", "S", "k@", std::nullopt},
        {"only a to z fold: 0xE4 is not 0xC4", "[\xe4]\nk=v\n", "\xc4", "k", std::nullopt},
        {"other bytes compare as they are", "[\xe4-1]\nk=v\n", "\xe4-1", "K", "v"},
        {"no section", "k=v\n", "S", "k", std::nullopt},
        {"an empty text", "", "S", "k", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scan_value(c.text, c.section, c.key), c.value) << c.what;
    }
}

TEST(ProfileScan, CopiesTheDefaultWhenNothingMatches) {
    const std::string text = "[S]\nk=v\n";
    EXPECT_EQ(scan_value(text, "S", "other", "dflt"), "dflt");
    EXPECT_EQ(scan_value(text, "T", "k", "dflt"), "dflt");
    // An empty default is still copied: it writes a NUL, so the answer is "" and not nullopt as
    // with a null default.
    EXPECT_EQ(scan_value(text, "T", "k", ""), "");
    // A null section matches nothing, but the scan still gives the default. The string look-up
    // further down refuses a null section instead.
    EXPECT_EQ(scan_value(text, nullptr, "k", "dflt"), "dflt");
    EXPECT_EQ(scan_value(text, "S", "k", "dflt"), "v");
    // The default is cut like a value: 4 bytes hold "abc" and the NUL.
    EXPECT_EQ(scan_value(text, "T", "k", "abcdef", 4), "abc");
    // An empty value found is the answer, not the default.
    EXPECT_EQ(scan_value("[S]\nk=\n", "S", "k", "dflt"), "");
}

TEST(ProfileScan, CutsValuesToTheBuffer) {
    const std::string text = "[S]\nk=abcdef\n";
    // Six characters and their NUL fill 7 bytes exactly; each byte less costs one character, as
    // the NUL is always kept.
    EXPECT_EQ(scan_value(text, "S", "k", nullptr, 7), "abcdef");
    EXPECT_EQ(scan_value(text, "S", "k", nullptr, 6), "abcde");
    EXPECT_EQ(scan_value(text, "S", "k", nullptr, 2), "a");
    // One byte has room for the NUL alone. The result is 0, yet the buffer was written, so this is
    // "" and not nullopt.
    EXPECT_EQ(scan_value(text, "S", "k", nullptr, 1), "");

    TextLines lines(text);
    char byte = '#';
    // Without a buffer, or with a size of 0, there is no room even for the NUL: the result is 0
    // and the default is not copied either.
    EXPECT_EQ(profile_scan("S", "k", "d", nullptr, 8, &lines), 0);
    EXPECT_EQ(profile_scan("S", "k", "d", &byte, 0, &lines), 0);
    EXPECT_EQ(byte, '#');
}

TEST(ProfileScan, ListsTheFirstWordBeforeEachEquals) {
    const std::string text =
        "[S]\n"
        "  lead\t= 1\n"
        "b=2\n"
        "no equals here\n"
        "two words=3\n"
        "=4\n"
        "  =5\n"
        "tab\tword=6\n"
        "a=b=c\n"
        "[T]\n"
        "t=7\n";
    // Of the eight lines in [S] five give a name. The line without '=' and the two with nothing
    // before it are skipped, "two words" gives only "two", and "a=b=c" is split at its first '='.
    // Leading blanks are passed over here, though a look-up of one key does not find such a line.
    EXPECT_EQ(scan_keys(text, "s"), (std::vector<std::string>{"lead", "b", "two", "tab", "a"}));
    EXPECT_TRUE(scan_keys(text, "Absent").empty());
    // The listing ends at the next header, so the key of [T] does not count for [S].
    EXPECT_TRUE(scan_keys("[S]\nno keys\n[T]\nt=1\n", "S").empty());
}

TEST(ProfileScan, StopsTheListWhereTheBufferEnds) {
    const std::string text = "[S]\nabc=1\ndefg=2\nh=3\n";
    struct Case {
        std::size_t size;
        std::string list;  // the buffer up to and including the list's last NUL
    };
    // A word is begun only if one character and two NULs still fit, and it is cut to what there is
    // room for. After "abc\0", 6 bytes leave 2, too few for another word, while 7 leave 3 and give
    // "d". In the same way "h" needs 12 bytes and is left out at 11. The lengths are given because
    // a literal alone would end at its first NUL.
    const Case cases[] = {
        {2, std::string("\0", 1)},
        {3, std::string("a\0\0", 3)},
        {5, std::string("abc\0\0", 5)},
        {6, std::string("abc\0\0", 5)},
        {7, std::string("abc\0d\0\0", 7)},
        {11, std::string("abc\0defg\0\0", 10)},
        {12, std::string("abc\0defg\0h\0\0", 12)},
        {13, std::string("abc\0defg\0h\0\0", 12)},
        {64, std::string("abc\0defg\0h\0\0", 12)},
    };
    for (const Case& c : cases) {
        std::string buffer(c.size, '#');
        TextLines lines(text);
        int n = profile_scan("S", nullptr, nullptr, buffer.data(), c.size, &lines);
        EXPECT_EQ(buffer.substr(0, c.list.size()), c.list) << "size " << c.size;
        // The result leaves out the list's closing NUL: size 2 gives 0 for an empty list, and size
        // 7 gives 6 for "abc\0d\0".
        EXPECT_EQ(n, static_cast<int>(c.list.size()) - 1) << "size " << c.size;
    }
}

// ---- The file, with the built-in text behind it

class ProfileFileTest : public ScratchProfileTest {};

TEST_F(ProfileFileTest, WithoutAFileTheBuiltInTextAnswers) {
    // An rcc.ini beside the test program would be read when the current directory has none, and
    // its rows would answer here in place of the built-in ones. The test stops rather than compare
    // with those.
    ASSERT_FALSE(Zocc::read_profile_file("rcc.ini")) << "an rcc.ini lies beside the test program";
    char keys[256];
    EXPECT_NE(profile_get_buffer("Builtin-SaveMsg", nullptr, "", keys, sizeof keys), 0);
    EXPECT_EQ(split_key_list(keys),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));

    std::string value;
    // The result is the length of the value without its NUL, 25 for this row.
    EXPECT_EQ(profile_get_string("Builtin-SaveMsg", "2", "", &value), 25);
    EXPECT_EQ(value, "Confirm! (Press ENTER.) |");
    EXPECT_EQ(profile_get_string("Defsig-J", "teach", nullptr, &value), 2);
    EXPECT_EQ(value, "28");
}

TEST_F(ProfileFileTest, TheFileAnswersFirst) {
    // The section is written in lower case and asked for in upper case, so the folding of names is
    // checked through the file too. The trailing blank after "mine" belongs to the value and makes
    // its length 5.
    write_profile("[builtin-savemsg]\n2 = mine \n[Mine]\nk=v\n");
    std::string value;
    EXPECT_EQ(profile_get_string("BUILTIN-SAVEMSG", "2", "", &value), 5);
    EXPECT_EQ(value, "mine ");
    EXPECT_EQ(profile_get_string("mine", "K", "", &value), 1);
    EXPECT_EQ(value, "v");
    // A key the file lacks comes from the built-in text.
    EXPECT_EQ(profile_get_string("Builtin-SaveMsg", "7", "", &value), 20);
    EXPECT_EQ(value, "0:abort, 9:retry | 0");
}

// A result of 0 from the file sends the look-up on to the built-in text, so an empty value there
// cannot blank out a built-in row. In a scan of a single text the empty value is the answer.
TEST_F(ProfileFileTest, AnEmptyValueInTheFileTakesTheBuiltInOne) {
    write_profile("[Builtin-SaveMsg]\n1=\n");
    std::string value;
    TextLines lines(builtin_profile_text());
    char area[4096];
    // The expected value is scanned straight from the built-in text, so that its bytes need not be
    // spelled out again.
    ASSERT_GT(profile_scan("Builtin-SaveMsg", "1", "", area, sizeof area, &lines), 0);
    EXPECT_GT(profile_get_string("Builtin-SaveMsg", "1", "", &value), 0);
    EXPECT_EQ(value, area);
}

TEST_F(ProfileFileTest, AFileSectionReplacesTheBuiltInKeyList) {
    // The key lists are not merged: one key line in the file's section is enough to hide all the
    // built-in keys. "40=" is listed although its value is empty.
    write_profile("[Builtin-LoadMsg]\n7=Sure? | 1\n40=\n");
    char keys[256];
    EXPECT_NE(profile_get_buffer("Builtin-LoadMsg", nullptr, "", keys, sizeof keys), 0);
    EXPECT_EQ(split_key_list(keys), (std::vector<std::string>{"7", "40"}));
    // A section without key lines leaves the listing to the built-in text.
    write_profile("[Builtin-LoadMsg]\nno key lines\n");
    EXPECT_NE(profile_get_buffer("Builtin-LoadMsg", nullptr, "", keys, sizeof keys), 0);
    EXPECT_EQ(split_key_list(keys).size(), 33u);
}

TEST_F(ProfileFileTest, ANonEmptyDefaultAnswersFromTheFile) {
    std::string value;
    // With no file at all the default comes from the look-up in the built-in text.
    EXPECT_EQ(profile_get_string("Builtin-SaveMsg", "absent", "dflt", &value), 4);
    EXPECT_EQ(value, "dflt");
    // The file only has to exist. Its scan fails for the section and copies the default, and that
    // non-empty result ends the look-up before the built-in row 7 is reached; with "" as default
    // the row would be found.
    write_profile("[Other]\n");
    // The file has no such key, so its default answers before the built-in text.
    EXPECT_EQ(profile_get_string("Builtin-SaveMsg", "7", "dflt", &value), 4);
    EXPECT_EQ(value, "dflt");
}

// A null section or key gives 0 without the default, and a look-up with nothing to give leaves the
// caller's string as it was. One string goes through all three calls to show that.
TEST_F(ProfileFileTest, NeedsBothSectionAndKeyForAString) {
    std::string value = "untouched";
    EXPECT_EQ(profile_get_string(nullptr, "1", "dflt", &value), 0);
    EXPECT_EQ(profile_get_string("Builtin-SaveMsg", nullptr, "dflt", &value), 0);
    EXPECT_EQ(profile_get_string("Absent", "1", nullptr, &value), 0);
    EXPECT_EQ(value, "untouched");
}

TEST_F(ProfileFileTest, CutsAStringTo4095Bytes) {
    // Longer than the 4095 characters a string look-up gives, and shorter than the 6000 bytes of
    // the caller's own buffer below, so only the first of the two cuts it.
    const std::string long_value(5000, 'v');
    write_profile("[S]\nk=" + long_value + "\n");
    std::string value;
    EXPECT_EQ(profile_get_string("S", "k", "", &value), 4095);
    EXPECT_EQ(value, long_value.substr(0, 4095));
    // A caller's bigger buffer takes it all.
    std::vector<char> buffer(6000);
    EXPECT_EQ(profile_get_buffer("S", "k", "", buffer.data(), buffer.size()), 5000);
}

// The free functions keep no text between calls, so a changed file shows at the next look-up. Code
// that needs several values from one state of the file takes a Profile.
TEST_F(ProfileFileTest, ReadsTheFileAgainOnEveryCall) {
    std::string value;
    write_profile("[S]\nk=first\n");
    EXPECT_EQ(profile_get_string("S", "k", "", &value), 5);
    EXPECT_EQ(value, "first");
    write_profile("[S]\nk=second\n");
    EXPECT_EQ(profile_get_string("S", "k", "", &value), 6);
    EXPECT_EQ(value, "second");
    fs::remove(scratch.path() / "rcc.ini");
    // With the file gone only the built-in text is left, and that has no [S].
    EXPECT_EQ(profile_get_string("S", "k", "", &value), 0);
}

TEST_F(ProfileFileTest, SurvivesMalformedFiles) {
    // Within the bound, with room for the lines around it.
    const std::string huge(Zocc::profile_file_limit - 64, 'h');
    struct Case {
        const char* what;
        std::string file;
        const char* section;
        const char* key;
        std::optional<std::string> value;  // nullopt: result 0
    };
    // Texts with NULs are built with their length, since a literal alone would end at the first
    // NUL: 17 is the 6 bytes of "[S]\nk=", the 6 of the value, a line feed and the 4 of "n=1\n".
    // In the row with CR line ends the whole text is one line, so "k=v" is just text after ']' and
    // no key line follows.
    const Case cases[] = {
        {"no '=' anywhere", "[S]\njust words\nmore words\n", "S", "k", std::nullopt},
        {"no '=' lines: the built-in rows answer", "nothing\nat all", "Builtin-SaveMsg", "7",
         "0:abort, 9:retry | 0"},
        {"a huge value", "[S]\nk=" + huge + "\nnext=1\n", "S", "k", huge.substr(0, 4095)},
        {"a key after a huge value", "[S]\nk=" + huge + "\nnext=1\n", "S", "next", "1"},
        {"a huge line without a line feed", "[S]\nk=1\n" + huge, "S", "k", "1"},
        {"a huge header", "[" + huge + "]\nk=1\n[S]\nk=2\n", "S", "k", "2"},
        {"binary bytes in the value", std::string("[S]\nk=\xff\x00\x01\x1a|z\nn=1\n", 17), "S", "k",
         std::string("\xff\x00\x01\x1a|z", 6)},
        {"binary bytes around", std::string("\x00\xfe[S]\n\x1a\x00=\n[S]\nk=2\n[T]\nk=3", 25), "T",
         "k", "3"},
        {"a Ctrl-Z does not end the file", "[S]\n\x1a\nk=after\n", "S", "k", "after"},
        {"the last line without a line end", "[S]\nk=last", "S", "k", "last"},
        {"CR line ends only", "[S]\rk=v\r", "S", "k", std::nullopt},
    };
    for (const Case& c : cases) {
        write_profile(c.file);
        std::string value;
        int n = profile_get_string(c.section, c.key, "", &value);
        if (c.value) {
            // The length counts NULs inside the value, so a value cut at its first NUL fails here.
            EXPECT_EQ(n, static_cast<int>(c.value->size())) << c.what;
            EXPECT_EQ(value, *c.value) << c.what;
        } else {
            EXPECT_EQ(n, 0) << c.what;
        }
    }
}

TEST_F(ProfileFileTest, ListsKeysOfMalformedFilesSafely) {
    // 65536 characters, far more than the key buffer holds.
    const std::string huge_key(1 << 16, 'k');
    write_profile("[S]\n" + huge_key + "=1\n" + std::string("a\0b=2\n", 6) + "c=3\n");
    char keys[256];
    std::fill(std::begin(keys), std::end(keys), '#');
    // The key fills 254 bytes, followed by its own NUL and the list's. The result counts the word
    // with its NUL, 255, and no room is left for a later key.
    EXPECT_EQ(profile_get_buffer("S", nullptr, "", keys, sizeof keys), 255);
    EXPECT_EQ(std::string(keys, 254), std::string(254, 'k'));
    EXPECT_EQ(keys[254], '\0');
    EXPECT_EQ(keys[255], '\0');

    write_profile("[S]\n" + std::string("a\0b=2\n", 6) + "c=3\n");
    EXPECT_NE(profile_get_buffer("S", nullptr, "", keys, sizeof keys), 0);
    // A NUL inside a key ends the word: "a\0b" is listed as "a". Copied whole it would look like
    // two keys, "a" and "b".
    EXPECT_EQ(split_key_list(keys), (std::vector<std::string>{"a", "c"}));
}

// ---- Where the file is looked for

TEST_F(ProfileFileTest, ANameWithASlashIsReadAsItStands) {
    fs::create_directory(scratch.path() / "sub");
    write_file(scratch.path() / "sub" / "rcc.ini", "[S]\nk=sub\n");
    // The relative name is taken from the current directory, which is the scratch folder here.
    EXPECT_EQ(Zocc::read_profile_file("sub/rcc.ini"), "[S]\nk=sub\n");
    // Such a name is not looked for beside the program.
    EXPECT_FALSE(Zocc::read_profile_file("absent/rcc.ini"));
    EXPECT_FALSE(Zocc::read_profile_file("rcc.ini"));
    write_profile("");
    // An empty file is a file: the result holds an empty text, where a missing file gives no value
    // at all.
    EXPECT_EQ(Zocc::read_profile_file("rcc.ini"), "");
}

// One reading answers every look-up from the same text, whatever happens to
// the file after it.
TEST_F(ProfileFileTest, AReadingKeepsTheTextItFound) {
    write_profile("[S]\nk=first\n");
    // load reads the file here, once; the look-ups on this object no longer depend on the file,
    // which is then rewritten and removed.
    const Zocc::Profile profile = Zocc::Profile::load();
    write_profile("[S]\nk=second\n");
    std::string value;
    EXPECT_EQ(profile.get_string("S", "k", "", &value), 5);
    EXPECT_EQ(value, "first");
    fs::remove(scratch.path() / "rcc.ini");
    EXPECT_EQ(profile.get_string("S", "k", "", &value), 5);
    EXPECT_EQ(Zocc::Profile::load().get_string("S", "k", "", &value), 0);
    // A fresh load without a file still answers from the built-in text.
    EXPECT_EQ(Zocc::Profile::load().get_string("Builtin-SaveMsg", "7", "", &value), 20);
}

// The program is copied into a scratch folder with an rcc.ini beside it and
// run again there, as the one test below; that copy reports what it reads.
constexpr const char* child_stem = "profile_child";

bool is_child_run() {
    // The stem leaves out the extension, so the copy is recognised with or without ".exe".
    return fs::path(port::executable_path()).stem().string() == child_stem;
}

// The copy's side: what the profile gives for [S] k, as "result:value".
void report_beside_executable() {
    std::string value;
    int n = profile_get_string("S", "k", "", &value);
    // The report goes beside the copy and not into the current directory, so the parent finds it
    // in bin whatever the copy's current directory holds.
    fs::path result = fs::path(port::executable_path()).parent_path() / "result.txt";
    write_file(result, std::to_string(n) + ":" + value);
}

TEST(ProfileBesideExecutable, IsReadWhenTheCurrentDirectoryHasNone) {
    // The copy runs this same test, so it must turn off here; otherwise it would copy and start
    // itself again.
    if (is_child_run()) return report_beside_executable();

    ScratchDir scratch;
    // The program's folder and the current directory are kept apart, so that each place can have
    // its own rcc.ini or none.
    const fs::path bin = scratch.path() / "bin";
    const fs::path work = scratch.path() / "work";
    fs::create_directories(bin);
    fs::create_directories(work);
    const fs::path exe = port::executable_path();
    const fs::path child = bin / (std::string(child_stem) + exe.extension().string());
    fs::copy_file(exe, child);
    // A Windows program may need the run-time libraries that sit beside it.
    for (const fs::directory_entry& entry : fs::directory_iterator(exe.parent_path())) {
        if (entry.path().extension() == ".dll")
            fs::copy_file(entry.path(), bin / entry.path().filename());
    }
    write_file(bin / "rcc.ini", "[S]\nk=beside\n");

    // The filter is built from the running test's own names, so the copy still runs just this test
    // after a renaming.
    const testing::TestInfo* me = testing::UnitTest::GetInstance()->current_test_info();
    const std::string command =
        child.string() + " --gtest_filter=" + me->test_suite_name() + "." + me->name();
    struct Case {
        const char* what;
        std::optional<std::string> current_dir_file;
        std::string report;
        bool folder_in_current_dir = false;
    };
    const Case cases[] = {
        {"nothing in the current directory", std::nullopt, "6:beside"},
        {"the current directory's file wins", "[S]\nk=current\n", "7:current"},
        // Only one file is read: the one beside the program is not consulted.
        {"the current directory's file lacks the key", "[S]\nother=1\n", "0:"},
        {"a folder rcc.ini in the current directory counts as no file", std::nullopt, "6:beside",
         true},
    };
    // The copy is started from this process and inherits the current directory set here. Being
    // declared after scratch, this object is destroyed before it.
    lumo_test::InDirectory in_work(work);
    for (const Case& c : cases) {
        // Clears what the row before left, be it a file or an empty folder; it is no error if
        // there is nothing.
        fs::remove(work / "rcc.ini");
        if (c.current_dir_file) write_file(work / "rcc.ini", *c.current_dir_file);
        if (c.folder_in_current_dir) fs::create_directory(work / "rcc.ini");
        // Without this, a copy that wrote no report would be judged by the one from the row
        // before.
        fs::remove(bin / "result.txt");
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(read_file(bin / "result.txt"), c.report) << c.what;
    }
}

}  // namespace
