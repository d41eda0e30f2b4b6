// The auto-answer tables: how a row is decoded, where the rows come from and
// which row answers a line.
#include "comm/msg_tables.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "comm/control_bytes.h"
#include "support/profile_files.h"

namespace Zocc {

// Shows a row in a failure message as its two byte strings.
void PrintTo(const MsgResp& row, std::ostream* out) {
    *out << ::testing::PrintToString(row.msg) << " -> " << ::testing::PrintToString(row.resp);
}

}  // namespace Zocc

namespace {

using lumo_test::ScratchProfileTest;
using Zocc::find_msg_row;
using Zocc::MsgResp;
using Zocc::parse_msg_value;

// Turns the bool result and the out parameter into one optional, so a refused value and a decoded
// row go through the same comparison. Whatever a refused call left in row is dropped.
std::optional<MsgResp> parse(const std::string& value) {
    MsgResp row;
    if (!parse_msg_value(value, &row)) return std::nullopt;
    return row;
}

// ---- Decoding one row

TEST(ParseMsgValue, DecodesOrIgnoresEachValue) {
    struct Case {
        std::string value;
        std::optional<MsgResp> row;
    };
    // The last bar divides a value, so "a|b|c" asks "a|b". Spaces just before the bar go, a tab
    // there stays, and at least two characters must remain: "a |" leaves one and is ignored, while
    // " a|" counts its leading space and passes. "\x41 |" passes with four characters although it
    // decodes to the single byte "A". In the answer leading white space goes, trailing blanks
    // stay, escapes are left as they are, and CR LF is added.
    const Case cases[] = {
        {"a|b|c", MsgResp{"a|b", "c\r\n"}},
        {"ab |", MsgResp{"ab", "\r\n"}},
        {"a |", std::nullopt},
        {" a|", MsgResp{" a", "\r\n"}},
        {"|x", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"a|", std::nullopt},
        {"   |x", std::nullopt},
        {"ok? |  0  ", MsgResp{"ok?", "0  \r\n"}},
        {"ab\t|x", MsgResp{"ab\t", "x\r\n"}},
        {"ab | \t\n\v\f\r 1 2", MsgResp{"ab", "1 2\r\n"}},
        {"ab |\\x41", MsgResp{"ab", "\\x41\r\n"}},
        // Escapes: "\x" and two hex digits of either case, decoded once.
        {"\\x1b[K?|y", MsgResp{"\x1b[K?", "y\r\n"}},
        {"\\X41z|y", MsgResp{"\\X41z", "y\r\n"}},
        {"\\x4g|y", MsgResp{"\\x4g", "y\r\n"}},
        {"\\x4A\\x4a|", MsgResp{"JJ", "\r\n"}},
        {"\\x5cx41|", MsgResp{"\\x41", "\r\n"}},
        {"a\\x0|", MsgResp{"a\\x0", "\r\n"}},
        {"\\x00z|", MsgResp{std::string("\0z", 2), "\r\n"}},
        {"\\x07Ready |", MsgResp{"\aReady", "\r\n"}},
        // Blanks are counted before escapes are decoded.
        {"\\x41 |", MsgResp{"A", "\r\n"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.value), c.row) << ::testing::PrintToString(c.value);
    }
}

// ---- Lookup and the host's copy of a line

TEST(FindMsgRow, TheEarliestRowWinsWhereverItsQuestionStands) {
    // The rows are deliberately out of step with the lines below: "second?" comes before "first?",
    // so a line that holds both questions tells row order from position in the line.
    const std::vector<MsgResp> rows = {
        {"second?", "2\r\n"}, {"first?", "1\r\n"}, {"\aReady", "r\r\n"}, {"a|b", "p\r\n"}};
    struct Case {
        std::string line;
        // Points into rows, or is null when no row answers, so rows must stay unchanged while the
        // cases are in use.
        const MsgResp* row;
    };
    // "first? then second?" must give row 0, although the question of row 1 stands earlier in the
    // line. " Ready" finds nothing because the row asks for the bell byte itself: a line that has
    // been through blank_control_bytes no longer matches such a row, so the lookup needs the line
    // as it was before.
    const Case cases[] = {
        {"first? then second?\r\n", &rows[0]},
        {"first?\r\n", &rows[1]},
        {"prefix first? suffix", &rows[1]},
        {"\aReady\r\n", &rows[2]},
        {" Ready\r\n", nullptr},
        {"a|b", &rows[3]},
        {"first", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // Compares addresses, not contents: a match must be the element of rows itself, and an
        // equal row elsewhere would fail.
        EXPECT_EQ(find_msg_row(rows, c.line), c.row) << ::testing::PrintToString(c.line);
    }
    EXPECT_EQ(find_msg_row({}, "first?"), nullptr);
}

// The six bytes are 0x07, 0x10, 0x12, 0x14, 0x16 and 0x19. The first occurrence of each becomes a
// space and later ones stay, so the line keeps its length.
TEST(BlankControlBytes, BlanksTheFirstOfEachOfSixBytes) {
    struct Case {
        std::string line;
        std::string blanked;
    };
    // In the third case the two 0x10 bytes and the two 0x19 bytes are counted separately, and each
    // pair loses only its first. The literals are split because a hex escape takes in every hex
    // digit that follows: "\x10" directly before "b" would read as one longer escape. The case
    // with a zero byte gives its size, since the literal would otherwise end there.
    const Case cases[] = {
        {"\x10\x07\x12\x14\x16\x19", "      "},
        {"\aReady\a\r\n", " Ready\a\r\n"},
        {"a\x10"
         "b\x10"
         "c\x19\x19",
         "a b\x10"
         "c \x19"},
        {"\x1b[K\x11\x13\x18\x1a\r\n", "\x1b[K\x11\x13\x18\x1a\r\n"},
        {std::string("\0\x07", 2), std::string("\0 ", 2)},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Zocc::blank_control_bytes(c.line), c.blanked) << ::testing::PrintToString(c.line);
    }
}

// ---- The tables a session reads

class MsgTablesTest : public ScratchProfileTest {
  protected:
    void read_tables() { Zocc::read_msg_tables(&save_msgs, &load_msgs); }
    std::string answer(const std::vector<MsgResp>& table, const std::string& line) {
        const MsgResp* row = find_msg_row(table, line);
        return row == nullptr ? "<none>" : row->resp;
    }

    // Both tables start empty in each test, because GoogleTest builds a new fixture object for
    // every one.
    std::vector<MsgResp> save_msgs;
    std::vector<MsgResp> load_msgs;
};

// The built-in rows, as the controller sends the questions: Japanese in code
// page 932, accented letters in code page 1252.
const std::vector<MsgResp> builtin_save_rows = {
    {"\x8am\x94"
     "F\x81I\x81i\x83\x8a\x83^\x81[\x83\x93\x93\xfc\x97\xcd\x81j",
     "\r\n"},                                      // 1 確認！（リターン入力）
    {"Confirm! (Press ENTER.)", "\r\n"},           // 2
    {"Confermare! (Schiacciare ENTER.)", "\r\n"},  // 3
    {"Vahvista! (paina ENTER.)", "\r\n"},          // 4
    {"Best\xe4tigen! (Dr\xfc"
     "cken Sie ENTER.)",
     "\r\n"},  // 5 Bestätigen! (Drücken Sie ENTER.)
    {"\x82O\x81"
     "F\x8fI\x97\xb9\x81"
     "A\x82X\x81"
     "F\x8d\xc4\x8e\x8e\x8ds",
     "0\r\n"},                                // 6 ０：終了、９：再試行
    {"0:abort, 9:retry", "0\r\n"},            // 7
    {"0:interromp., 9:riprovare.", "0\r\n"},  // 8
};
// The number behind each row is its key. There is no key 29, so up to key 28 the index is the key
// less 1 and from key 30 on the key less 2: key 20 is at index 19, key 34 at index 32, 33 rows in
// all.
const std::vector<MsgResp> builtin_load_rows = {
    {"\x82P\x81"
     "F\x83v\x83\x8d\x83O\x83\x89\x83\x80\x82\xf0\x8d\xed\x8f\x9c\x82\xb5\x8fI\x97\xb9",
     "1\r\n"},                                         // 1 １：プログラムを削除し終了
    {"1:Delete program and abort", "1\r\n"},           // 2
    {"1:Elimina pg e interrompe", "1\r\n"},            // 3
    {"1:Poista ohjelma ja poistu", "1\r\n"},           // 4
    {"1:Programm l\xf6schen und abbrechen", "1\r\n"},  // 5 1:Programm löschen und abbrechen
    {"\x8am\x94"
     "F! \x8e\xc0\x8ds\x82\xb5\x82\xdc\x82\xb7\x82\xa9\x81H (\x82\xcd\x82\xa2:\x82P, "
     "\x82\xa2\x82\xa2\x82\xa6:\x82O)",
     "0\r\n"},  // 6 確認! 実行しますか？ (はい:１, いいえ:０)
    {"Are you sure ? (Yes:1, No:0)", "0\r\n"},      // 7
    {"Sei sicuro? (S\xec: 1, No:0)", "0\r\n"},      // 8 Sei sicuro? (Sì: 1, No:0)
    {"Oletko varma? (Kylla:1, Ei:0)", "0\r\n"},     // 9
    {"Sind Sie sicher ? (Ja:1, Nein:0)", "0\r\n"},  // 10
    {"\x82P\x81"
     "F\x83X\x83L\x83"
     "b\x83v, \x82X\x81"
     "F\x8b\xad\x90\xa7\x83\x8d\x81[\x83h",
     "1\r\n"},                                 // 11 １：スキップ, ９：強制ロード
    {"1:Skip, 9:Force load", "1\r\n"},         // 12
    {"1:Saltare, 9:Caricare forza", "1\r\n"},  // 13
    {"\x8d\xed\x8f\x9c\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81"
     "B \x8am\x94"
     "F\x81I",
     "\r\n"},                                 // 14 削除しました。 確認！
    {"deleted. Confirm !", "\r\n"},           // 15
    {"fallito. Confermare!", "\r\n"},         // 16
    {"poistettu. Vahvista!", "\r\n"},         // 17
    {"gel\xf6scht. Best\xe4tigen!", "\r\n"},  // 18 gelöscht. Bestätigen!
    {"\x8am\x94"
     "F\x81I\x81i\x83\x8a\x83^\x81[\x83\x93\x93\xfc\x97\xcd\x81j",
     "\r\n"},                                      // 19 確認！（リターン入力）
    {"Confirm! (Press ENTER.)", "\r\n"},           // 20
    {"Confermare! (Schiacciare ENTER.)", "\r\n"},  // 21
    {"Vahvista! (paina ENTER.)", "\r\n"},          // 22
    {"Best\xe4tigen! (Dr\xfc"
     "cken Sie ENTER.)",
     "\r\n"},  // 23 Bestätigen! (Drücken Sie ENTER.)
    {"\x81i\x82P\x81"
     "F\x82\xcd\x82\xa2\x81"
     "C\x82O\x81"
     "F\x82\xa2\x82\xa2\x82\xa6\x81^\x82Q\x81"
     "F\x82\xa0\x82\xc6\x91S\x95\x94\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x81"
     "C\x82R\x81"
     "F\x8fI\x97\xb9\x81j",
     "0\r\n"},  // 24 （１：はい，０：いいえ／２：あと全部読み込み，３：終了）
    {"1:Yes, 0:No / 2:Load all, 3:Exit)", "0\r\n"},        // 25
    {"1:Si, 0:No / 2:Caricare tutti, 3:Exit)", "0\r\n"},   // 26
    {"1:Kylla, 0:Ei / 2:Lataa kaikki, 3:Pois)", "0\r\n"},  // 27
    {"1:Ja, 0:Nein / 2:Alles laden, 3:Exit)", "0\r\n"},    // 28
    {"\x8f\x88\x97\x9d\x82\xf0\x91I\x82\xf1\x82\xc5\x89\xba\x82\xb3\x82\xa2\x81"
     "B",
     "0\r\n"},                                       // 30 処理を選んで下さい。
    {"Select procedure.", "0\r\n"},                  // 31
    {"Seleziona procedura desiderata.", "0\r\n"},    // 32
    {"Valitse toiminto.", "0\r\n"},                  // 33
    {"Gewuenschtes Verfahren auswaehlen", "0\r\n"},  // 34
};

// Compares whole vectors, so a missing, added or moved row fails as well as a wrong byte.
TEST_F(MsgTablesTest, WithoutAFileHoldsTheBuiltInRowsInKeyOrder) {
    read_tables();
    EXPECT_EQ(save_msgs, builtin_save_rows);
    EXPECT_EQ(load_msgs, builtin_load_rows);

    // The space at the end stands for text after the question: a row matches anywhere in the line,
    // not only when it equals the line.
    const std::string sure = "Are you sure ? (Yes:1, No:0) ";
    EXPECT_EQ(answer(load_msgs, sure), "0\r\n");
    EXPECT_EQ(answer(save_msgs, sure), "<none>");
    // Both tables hold this question with the same answer, so the answer alone could not tell them
    // apart. The addresses show which row was found: key 2 in the one, key 20 in the other.
    const std::string confirm = "Confirm! (Press ENTER.)\r\n";
    EXPECT_EQ(find_msg_row(save_msgs, confirm), &save_msgs[1]);
    EXPECT_EQ(find_msg_row(load_msgs, confirm), &load_msgs[19]);
    EXPECT_EQ(answer(load_msgs, confirm), "\r\n");
}

TEST_F(MsgTablesTest, TheUsersRowsComeFirst) {
    write_profile(
        "[LoadMsg]\n"
        "1=Are you sure ? (Yes:1, No:0) | 1\n"
        "2=my question? | 7\n"
        "3=abc\n"
        "4=a |\n"
        "5=\\x1b[K?|y\n"
        "[SaveMsg]\r\n"
        "x=Keep it? | 2\r\n");
    read_tables();
    // Five lines give three rows: "abc" has no bar and "a |" leaves a single character. Key 5
    // therefore lands at index 2. This has to be an ASSERT, since the indexing below would run
    // past the end of a shorter table.
    ASSERT_EQ(load_msgs.size(), 3 + builtin_load_rows.size());
    EXPECT_EQ(load_msgs[0], (MsgResp{"Are you sure ? (Yes:1, No:0)", "1\r\n"}));
    EXPECT_EQ(load_msgs[2], (MsgResp{"\x1b[K?", "y\r\n"}));
    // The built-in rows follow unchanged, including the one whose question the user's first row
    // repeats. It stays in the table but is never reached for that question.
    EXPECT_EQ(std::vector<MsgResp>(load_msgs.begin() + 3, load_msgs.end()), builtin_load_rows);
    ASSERT_EQ(save_msgs.size(), 1 + builtin_save_rows.size());
    EXPECT_EQ(save_msgs[0], (MsgResp{"Keep it?", "2\r\n"}));

    EXPECT_EQ(answer(load_msgs, "Are you sure ? (Yes:1, No:0) "), "1\r\n");
    // The user's row answers though the built-in question stands earlier.
    EXPECT_EQ(answer(load_msgs, "Confirm! (Press ENTER.) my question?\r\n"), "7\r\n");
    // The file holds the four characters \x1b; decoding made them the one ESC byte that this line
    // carries.
    EXPECT_EQ(answer(load_msgs, "\x1b[K?"), "y\r\n");
}

TEST_F(MsgTablesTest, AUserBuiltInSectionReplacesTheBuiltInRows) {
    // An empty value takes the built-in row of the same key.
    write_profile(
        "[Builtin-LoadMsg]\n"
        "7=\n"
        "50=Go on? | 5\n");
    read_tables();
    // Key 7 has an empty value and brings back the built-in row at index 6; key 50 has no built-in
    // row and uses its own text. The other 32 built-in rows are gone.
    EXPECT_EQ(load_msgs, (std::vector<MsgResp>{builtin_load_rows[6], {"Go on?", "5\r\n"}}));
    // A section replaces only its own table, so the save rows keep their built-in set.
    EXPECT_EQ(save_msgs, builtin_save_rows);
}

TEST_F(MsgTablesTest, LoadsOnlyTheKeysThatFitTheKeyList) {
    // Forty keys of nine letters: 25 fit the 256-byte list whole, the 26th is
    // cut to a name that no line has.
    std::string file = "[LoadMsg]\n";
    for (int k = 1; k <= 40; ++k) {
        // Counting from 1001 gives each key four digits and so the same length. With one byte to
        // end each name a key takes ten bytes: 25 keys fill 250 of the 256, and six are left for
        // the 26th. Plain 1 to 40 would mix shorter and longer keys and shift the limit.
        std::string key = std::to_string(1000 + k) + "abcde";
        file += key + "=question " + std::to_string(k) + " | " + std::to_string(k) + "\n";
    }
    write_profile(file);
    read_tables();
    // Stops the test on a wrong count, before the loop indexes the table.
    ASSERT_EQ(load_msgs.size(), 25 + builtin_load_rows.size());
    for (int k = 1; k <= 25; ++k) {
        EXPECT_EQ(load_msgs[k - 1].msg, "question " + std::to_string(k));
    }
    // The first built-in row directly after the 25th user row shows that the cut key left no row
    // behind, not even an empty one.
    EXPECT_EQ(load_msgs[25], builtin_load_rows[0]);
}

}  // namespace
