/*
 * Checks how a typed program line becomes its stored, tokenised form. A line is written into the
 * workspace's line area, taken into a SourceLine, run through tokenise_line and then, unless it
 * calls the editor, through compact_line, in that order; the stored bytes or the thrown error code
 * are compared with tables. Further tests put a marker byte just behind the line area and feed in
 * lines that grow, to show that nothing is written past its end, and call match_keyword directly.
 */
#include "session/tokeniser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/keywords.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

// Gives a keyword code as a one-byte string, so that expected forms can be joined from codes and
// plain text. Codes above 127 may turn negative as char, but stored_form reads its bytes as char
// too, so they still compare equal.
std::string k(int code) {
  return std::string(1, static_cast<char>(code));
}

// Does no bounds check: the caller must keep the line short enough for the line area. The line
// feed written behind the text marks its end, so remains of a longer earlier line do no harm.
void put_line(Workspace& ws, std::string_view line) {
  std::size_t p = kLineStart;
  for (char c : line) ws.text[p++] = static_cast<uint8_t>(c);
  ws.text[p] = kLineFeed;
}

// The stored form of `line` (positions 4 up to the line feed).
std::string stored_form(Workspace& ws, std::string_view line, int number = 0) {
  put_line(ws, line);
  SourceLine source;
  source.take(ws);
  // An editor call has no stored form, so a marker text stands for it and compact_line is not run.
  if (tokenise_line(ws, source, number) == TokenResult::kEditor) return "<editor>";
  // The result is the position of the line feed, one past the last stored character, so end -
  // kLineStart is the length.
  const int end = compact_line(ws, source);
  EXPECT_EQ(ws.text[static_cast<std::size_t>(end)], kLineFeed);
  return std::string(reinterpret_cast<const char*>(&ws.text[kLineStart]),
                     static_cast<std::size_t>(end - kLineStart));
}

// Gives the code of the error that tokenising raises, or 0 when the line is accepted; the stored
// form itself is dropped.
int tokenise_error(Workspace& ws, std::string_view line, int number = 0) {
  return test::error_of([&] { stored_form(ws, line, number); });
}

TEST(Tokeniser, StoredForms) {
  struct Case {
    std::string typed;
    std::string stored;
  };
  // Inside a condition a keyword's code is preceded by `~`, as in `a>b~` before the code of
  // `then`; a keyword that begins a statement has none. After `--` two blanks are stored where one
  // was typed, since two characters shrink to a single code; `@` is one character and keeps its
  // one blank.
  const std::vector<Case> cases = {
      {"x = 1", k(80) + "x=1"},
      {"x=1", k(80) + "x=1"},  // no blank in front: the text moves right
      {"go to 100", k(kw::kGoTo) + "100"},
      {"go", k(kw::kGo)},
      {"goto 100=", k(80) + "goto100="},  // `go` must be followed by a terminator
      {"end while", k(kw::kEndWhile)},
      {"end", k(kw::kEnd)},
      {"list+ 10", k(kw::kListPlus) + "10"},
      {"list 10-20", k(kw::kList) + "10-20"},
      {"list-20", k(kw::kList) + "-20"},
      {"drun", k(kw::kDrun)},
      {"drunr", k(kw::kDrunr)},
      // The star forms are keywords without a blank, and with one.
      {"drun*", k(kw::kDrun) + "*"},
      {"drunr*", k(kw::kDrunr) + "*"},
      {"drun *", k(kw::kDrun) + "*"},
      {"drun* 100", k(kw::kDrun) + "*100"},
      {"drunx*=1", k(80) + "drunx*=1"},
      {"print 'a  b' , x", k(kw::kPrint) + "'a  b',x"},
      {"print \"it's\"", k(kw::kPrint) + "\"it's\""},
      {"if a>b then x=1 | else y=2 | proceed", k(kw::kIf) + "a>b~" + k(kw::kThen) + k(80) + "x=1|" +
                                                   k(kw::kElse) + k(80) + "y=2|" + k(kw::kProceed)},
      {"x=1 else y=2", k(80) + "x=1elsey=2"},
      {"for i=1 to 10 step 2", k(kw::kFor) + "i=1~" + k(kw::kTo) + "10~" + k(kw::kStep) + "2"},
      {"while x<10 and y>2", k(kw::kWhile) + "x<10~" + k(kw::kAnd) + "y>2"},
      {"until eof 3", k(kw::kUntil) + "~" + k(kw::kEof) + "3"},
      {"if x=1 then", k(kw::kIf) + "x=1~" + k(kw::kThen)},
      {"else", k(kw::kElse)},
      {"repeat", k(kw::kRepeat)},
      // Inside a condition a keyword is found where it ends a longer word.
      {"if x=band then", k(kw::kIf) + "x=b~" + k(kw::kAnd) + "~" + k(kw::kThen)},
      {"connect #3 'to x' as input", k(kw::kConnect) + "#3'to x'~" + k(kw::kAsInput)},
      // The codes of FUNCTION and chain are the quote characters.
      {"FUNCTION f(x) = x*2", k(kw::kFunction) + "f(x)=x*2"},
      {"chain 'next one'", k(kw::kChain) + "'next one'"},
      {"x=1 | chain 'b'", k(80) + "x=1|" + k(kw::kChain) + "'b'"},
      {"-- a  comment | x", k(kw::kComment) + "  a  comment | x"},
      {"@ dir  /w", k(kw::kAt) + " dir  /w"},
      {"x = 1 | -- it's", k(80) + "x=1|" + k(kw::kComment) + "  it's"},
      {"if a>b then -- c  d", k(kw::kIf) + "a>b~" + k(kw::kThen) + k(kw::kComment) + "  c  d"},
      {"else -- c  d", k(kw::kElse) + k(kw::kComment) + "  c  d"},
      {"DYNAMIC", k(kw::kDynamic)},
      {"ed", "<editor>"},
      {"edit", k(kw::kEdit)},
  };
  // A new session for each case keeps workspace state from passing between lines.
  for (const Case& c : cases) {
    test::Session s;
    EXPECT_EQ(stored_form(*s.ws, c.typed), c.stored) << c.typed;
  }
}

TEST(Tokeniser, Errors) {
  struct Case {
    std::string typed;
    // The line number the text is entered under. It matters for `ed`: with 0 it calls the editor,
    // with 10 it is error -199.
    int number;
    int code;
  };
  // An empty statement gives -1 just as an unknown one does. A bar ends the statement even between
  // quotes, so 'a|b' leaves its quote open and gives -26. DYNAMIC must be alone on its line, or
  // the error is -104.
  const std::vector<Case> cases = {
      {"foo", 0, -1},
      {"x=1 | bar", 0, -1},
      {"x=1 |", 0, -1},
      {"x=1 || y=2", 0, -1},
      {"|", 0, -1},
      {"print 'abc", 0, -26},
      {"print 'a|b'", 0, -26},
      {"x=\"a", 0, -26},
      {"DYNAMIC x", 0, -104},
      {"DYNAMIC | x=1", 0, -104},
      {"x=1 | DYNAMIC", 0, -104},
      {"ed", 10, -199},
  };
  for (const Case& c : cases) {
    test::Session s;
    EXPECT_EQ(tokenise_error(*s.ws, c.typed, c.number), c.code) << c.typed;
  }
}

TEST(Tokeniser, OnlyOneDynamicLine) {
  test::Session s;
  s.ws->dynamic_line = 100;
  EXPECT_EQ(tokenise_error(*s.ws, "DYNAMIC", 200), -104);
  EXPECT_EQ(tokenise_error(*s.ws, "DYNAMIC", 100), 0);
}

TEST(Tokeniser, GrowingLinesStayInTheLineArea) {
  test::Session s;
  Workspace& ws = *s.ws;
  ws.text[kFixedLineFeed + 1] = 0xAB;  // the first program byte must survive
  // 44 assignments without blanks: each code 80 needs a new position.
  std::string many;
  // 43 times four characters and a last three make 175. With one more byte for each of the 44
  // codes the line would need 219.
  for (int i = 0; i < 43; ++i) many += "a=1|";
  many += "a=1";
  ASSERT_EQ(many.size(), 175u);
  EXPECT_EQ(tokenise_error(ws, many), -12);
  // A one-character keyword inside a condition also needs a second position.
  std::string ats = "if ";
  // Three characters and 86 pairs again make 175, now with 86 places that grow.
  for (int i = 0; i < 86; ++i) ats += "@-";
  EXPECT_EQ(tokenise_error(ws, ats), -12);
  EXPECT_EQ(ws.text[kFixedLineFeed], kLineFeed);
  EXPECT_EQ(ws.text[kFixedLineFeed + 1], 0xAB);
  // With room to spare the same growth is fine.
  EXPECT_EQ(stored_form(ws, "a=1|b=2"), k(80) + "a=1|" + k(80) + "b=2");
  EXPECT_EQ(stored_form(ws, "if @-x"), k(kw::kIf) + "~" + k(kw::kAt) + "-x");
  // 175 characters of keywords keep their length.
  std::string gos;
  for (int i = 0; i < 58; ++i) gos += "go|";
  // The last bar must go, because an empty statement after it would be error -1.
  gos.pop_back();
  EXPECT_EQ(tokenise_error(ws, gos), 0);
}

TEST(Tokeniser, StrangeLinesNeverLeaveTheLineArea) {
  // Pieces that make the tokeniser grow, shift and quote lines.
  const std::vector<std::string> pieces = {"if ",  "@", "-",   "|", "=",     "'", "\"", " ",  "\t",
                                           "then", "x", "to ", "~", "else ", "!", "--", "a=1"};
  // The fixed seed makes a failing line come up again on the next run.
  std::mt19937 random(12345);
  test::Session s;
  Workspace& ws = *s.ws;
  ws.text[kFixedLineFeed + 1] = 0xAB;
  for (int round = 0; round < 3000; ++round) {
    std::string line;
    const std::size_t target = 1 + random() % 175;
    while (line.size() < target) line += pieces[random() % pieces.size()];
    // Cutting to the exact length can split the last piece, which adds broken keywords to the mix.
    line.resize(target);
    put_line(ws, line);
    SourceLine source;
    source.take(ws);
    // A line may be stored or refused with one of the listed codes; another code fails the test.
    // The two bytes at the end of the line area are checked after either outcome, so a write made
    // before the error was thrown is noticed too.
    try {
      if (tokenise_line(ws, source, 10) == TokenResult::kLine) {
        const int end = compact_line(ws, source);
        ASSERT_LE(end, kLineLimit) << line;
      }
    } catch (const VeskalError& e) {
      ASSERT_TRUE(e.code == -1 || e.code == -12 || e.code == -26 || e.code == -33 ||
                  e.code == -60 || e.code == -104 || e.code == -199)
          << e.code << " " << line;
    }
    ASSERT_EQ(ws.text[kFixedLineFeed], kLineFeed) << line;
    ASSERT_EQ(ws.text[kFixedLineFeed + 1], 0xAB) << line;
  }
}

TEST(Tokeniser, KeywordMatchNeedsATerminator) {
  test::Session s;
  Workspace& ws = *s.ws;
  // Set by match_keyword to the number of typed characters matched; the blank inside `go to`
  // counts, hence 5.
  int length = 0;
  put_line(ws, "go to");
  EXPECT_EQ(match_keyword(ws, kLineStart, length), kw::kGoTo);
  EXPECT_EQ(length, 5);
  put_line(ws, "STOP");
  EXPECT_EQ(match_keyword(ws, kLineStart, length), kw::kStop);
  put_line(ws, "stop");  // case matters
  EXPECT_EQ(match_keyword(ws, kLineStart, length), 0);
  put_line(ws, "runx");
  EXPECT_EQ(match_keyword(ws, kLineStart, length), 0);
  // A bar ends a keyword just as the line feed does, while the x in `runx` does not.
  put_line(ws, "run|");
  EXPECT_EQ(match_keyword(ws, kLineStart, length), kw::kRun);
  put_line(ws, "..");  // the placeholders are never matched
  EXPECT_EQ(match_keyword(ws, kLineStart, length), 0);
}

}  // namespace
}  // namespace veskal
