// The lookup remembers what it found at a text position. Each test looks a
// name up at one position, changes what the lookup depends on, and looks it
// up again at the same position: the answer must follow the change.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/symbol_table.h"
#include "language/evaluator.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

// The entry found at the start of the line, or the error the lookup raised
// (as a negative number).
struct Answer {
  SymbolEntry* entry = nullptr;
  int error = 0;
};
Answer look(test::Session& s) {
  s.ws->pos = kLineStart + 1;
  Answer a;
  a.error = test::error_of([&] { a.entry = lookup_symbol(*s.ws); });
  return a;
}

TEST(LookupMemo, FollowsEveryChange) {
  struct Case {
    const char* what;
    const char* line;
    // The symbols before the first lookup; returns what it must find.
    std::function<SymbolEntry*(Workspace&)> setup;
    // The change; returns what the second lookup must find.
    std::function<SymbolEntry*(Workspace&)> change;
    int error;  // the second lookup's error, 0 for none
  };
  const auto real_zz = [](Workspace& ws) { return new_named_entry(ws, "zz", kind::kReal, 340); };
  const auto nothing = [](Workspace&) -> SymbolEntry* { return nullptr; };
  const Case cases[] = {
      {"creation", "zz=1", nothing,
       [](Workspace& ws) { return new_named_entry(ws, "zz", kind::kReal, 330); }, 0},
      {"a newer entry of the same name hides the older", "zz=1", real_zz,
       [](Workspace& ws) { return new_named_entry(ws, "zz", kind::kReal, 331); }, 0},
      {"deletion", "zz=1", real_zz,
       [](Workspace& ws) -> SymbolEntry* {
         free_entry(ws, find_symbol(ws, "zz"));
         return nullptr;
       },
       0},
      {"clear", "zz=1", real_zz,
       [](Workspace& ws) -> SymbolEntry* {
         clear_symbols(ws);
         return nullptr;
       },
       0},
      {"reset registers the built-in names again", "sin(1)",
       [](Workspace& ws) { return find_symbol(ws, "sin"); },
       [](Workspace& ws) {
         const SymbolEntry* old = find_symbol(ws, "sin");
         reset_symbols(ws);
         SymbolEntry* renewed = find_symbol(ws, "sin");
         EXPECT_NE(renewed, old);
         return renewed;
       },
       0},
      {"a dummy made inactive", "zz=1", real_zz,
       [](Workspace& ws) {
         SymbolEntry* e = find_symbol(ws, "zz");
         e->active = 0;
         return e;
       },
       71},
      {"a function made busy", "zz(1)",
       [](Workspace& ws) { return new_named_entry(ws, "zz", kind::kFunction, 400); },
       [](Workspace& ws) {
         SymbolEntry* e = find_symbol(ws, "zz");
         e->active = 0;
         return e;
       },
       52},
      {"an array declared as a scalar", "zz=1",
       [](Workspace& ws) -> SymbolEntry* {
         new_named_entry(ws, "zz", kind::kRealArray, 1);
         return nullptr;  // error 73
       },
       [](Workspace& ws) {
         SymbolEntry* e = find_symbol(ws, "zz");
         e->kind = kind::kReal;
         symbols_changed(ws);
         return e;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Session s;
    Workspace& ws = *s.ws;
    s.set_line(c.line);
    SymbolEntry* before = c.setup(ws);
    const Answer first = look(s);
    if (std::string(c.what) == "an array declared as a scalar")
      EXPECT_EQ(first.error, 73);
    else
      EXPECT_EQ(first.entry, before);
    SymbolEntry* expected = c.change(ws);
    const Answer second = look(s);
    EXPECT_EQ(second.error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(second.entry, expected);
    }
    const std::string_view name = std::string_view(c.line).substr(0, 3) == "sin" ? "sin" : "zz";
    EXPECT_EQ(ws.pos, kLineStart + 1 + static_cast<int>(name.size()));
    EXPECT_EQ(ws.name_buffer, make_name(name));
    EXPECT_EQ(ws.last_hash, name_hash(name));
  }
}

// The text at the position changed under the remembered lookup: another
// name, a shorter or a longer one, or the same name followed by `[` or `(`.
TEST(LookupMemo, FollowsTheText) {
  test::Session s;
  Workspace& ws = *s.ws;
  SymbolEntry* abc = new_named_entry(ws, "abc", kind::kReal, 330);
  SymbolEntry* ab = new_named_entry(ws, "ab", kind::kReal, 331);
  SymbolEntry* abcd = new_named_entry(ws, "abcd", kind::kRealArray, 1);
  struct Case {
    const char* line;
    SymbolEntry* entry;
    int end;  // the text position after the name
    WantedKind wanted;
    int error;
  };
  const Case cases[] = {
      {"abc=1", abc, 3, WantedKind::kScalar, 0},
      {"abd=1", nullptr, 3, WantedKind::kScalar, 0},
      {"ab=1", ab, 2, WantedKind::kScalar, 0},
      {"abcd[1]=1", abcd, 4, WantedKind::kArray, 0},
      {"abc(1)", nullptr, 3, WantedKind::kFunction, 0},
      {"abc[1]", nullptr, 3, WantedKind::kArray, 73},
      {"abc=1", abc, 3, WantedKind::kScalar, 0},
  };
  for (int round = 0; round < 2; ++round) {  // the second round finds remembered lookups
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.line) + (round ? ", again" : ""));
      s.set_line(c.line);
      Answer a = look(s);
      EXPECT_EQ(a.error, c.error);
      if (c.error == 0) {
        EXPECT_EQ(a.entry, c.entry);
        EXPECT_EQ(ws.pos, kLineStart + 1 + c.end);
      }
      EXPECT_EQ(ws.wanted_kind, c.wanted);
    }
  }
  // A whole-array context wants an array whatever follows the name.
  s.set_line("abc=1");
  EXPECT_EQ(look(s).entry, abc);
  ++ws.whole_array_context;
  EXPECT_EQ(look(s).error, 73);
  EXPECT_EQ(ws.wanted_kind, WantedKind::kArray);
  --ws.whole_array_context;
  EXPECT_EQ(look(s).entry, abc);
}

// Through the statements: `run` clears the symbols, a dummy is usable only
// inside its function, and a line replaced in place reads the new names.
TEST(LookupMemo, FollowsProgramRunsAndEdits) {
  test::Session s;
  test::load_program(s, {{10, "{=}k=k+1|{print}k"}});
  std::string out = test::run_stored(s, true);
  EXPECT_NE(out.find(" 1.00000E+00"), std::string::npos) << out;
  out = test::run_stored(s, true);  // cleared again: k starts from 0
  EXPECT_NE(out.find(" 1.00000E+00"), std::string::npos) << out;
  EXPECT_EQ(out.find(" 2.00000E+00"), std::string::npos) << out;

  test::Session d;
  test::load_program(d, {{10, "{FUNCTION}f(x)=x*2"},
                         {20, "{for}i=1~{to}3"},
                         {30, "{=}y=f(i)"},
                         {40, "{next}"},
                         {50, "{=}z=x"}});
  out = test::run_stored(d, true);
  EXPECT_NE(out.find("Error 71 at Line 50"), std::string::npos) << out;

  test::Session e;
  test::load_program(e, {{10, "{=}ab=2|{=}cd=ab"}});
  test::run_stored(e, true);
  test::load_program(e, {{10, "{=}ab=2|{=}cd=cd"}});  // the same positions, another name
  test::run_stored(e, true);
  const SymbolEntry* cd = find_symbol(*e.ws, "cd");
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(e.ws->real_store[static_cast<std::size_t>(cd->value_index)], 0.0f);
}

// A literal remembered at a text position: each line replaces the one
// before at the same position, and the value and the end follow the text,
// as they do read a second time.
TEST(NumberMemo, FollowsTheText) {
  test::Session s;
  Workspace& ws = *s.ws;
  struct Case {
    const char* line;
    float value;
    int end;  // the text position after the literal
  };
  const Case cases[] = {
      {"12|", 12.0f, 2},
      {"13|", 13.0f, 2},
      {"125|", 125.0f, 3},
      {"1.5|", 1.5f, 3},
      {"1.25|", 1.25f, 4},
      {"1|", 1.0f, 1},
      {"1E+2|", 100.0f, 4},
      {"1E+3|", 1000.0f, 4},
      {"1234567|", 1234567.0f, 7},
      {"1234568|", 1234568.0f, 7},
      {"12345678|", 12345678.0f, 8},
      {"12345679|", 12345679.0f, 8},
      {".5|", 0.5f, 2},
      {"12)", 12.0f, 2},
      {"12e|", 12.0f, 2},
      {"12|", 12.0f, 2},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.line) + (round ? ", again" : ""));
      s.set_line(c.line);
      ws.pos = kLineStart + 1;
      EXPECT_EQ(number_literal(ws), c.value);
      EXPECT_EQ(ws.pos, kLineStart + 1 + c.end);
    }
  }
}

}  // namespace
}  // namespace veskal
