/*
 * Pins the fixed numbers of the core tables: keyword codes, the slots and entries a reset creates,
 * and error codes with their texts. Each symbol-table test builds its own session and works on
 * that session's workspace, so stores and new names do not carry over to the next test. Lookup
 * tests place a source line with set_line, and lookup_symbol reads the name from it and leaves its
 * position and the wanted kind in the workspace for the create call that follows. Many expected
 * values are literals, so renumbering a table fails here.
 */
#include <gtest/gtest.h>

#include "core/builtin_functions.h"
#include "core/error_codes.h"
#include "core/keywords.h"
#include "core/symbol_table.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

// Spot checks spread over the table: a keyword inserted or removed ahead of one of these positions
// shifts its code and fails the test.
TEST(Keywords, CodesFollowTablePositions) {
  EXPECT_EQ(keyword_text(11), "else");
  EXPECT_EQ(keyword_text(29), "go to");
  EXPECT_EQ(keyword_text(57), "go");
  EXPECT_EQ(keyword_text(83), "d/dt");
  EXPECT_EQ(keyword_text(101), "as input");
  EXPECT_EQ(kLastKeywordCode, 105);
}

TEST(SymbolTable, ResetCreatesSystemVariablesAndBuiltins) {
  test::Session s;
  Workspace& ws = *s.ws;
  SymbolEntry* nn = find_symbol(ws, "NN");
  ASSERT_NE(nn, nullptr);
  EXPECT_EQ(nn->kind, kind::kReal);
  EXPECT_EQ(nn->value_index, 305);
  EXPECT_EQ(find_symbol(ws, "PI")->value_index, 318);
  EXPECT_FLOAT_EQ(ws.real_store[318], 3.141593f);
  EXPECT_EQ(find_symbol(ws, "ln")->value_index, -1);
  EXPECT_EQ(find_symbol(ws, "atan2")->value_index, -32);
  EXPECT_EQ(find_symbol(ws, "ln")->kind, kind::kFunction);
  EXPECT_EQ(ws.next_real, 330);
  EXPECT_EQ(ws.next_integer, 1);
  // 14 system variables plus 32 built-in functions.
  EXPECT_EQ(ws.entries_in_use, 46);
  // The hash of this one-letter name equals its ASCII code.
  EXPECT_EQ(name_hash("j"), 106);
}

// Every system variable and built-in function, in the order the reset must
// create them, from the system's own name lists.
TEST(SymbolTable, ResetCreatesEveryListedNameInItsSlot) {
  test::Session s;
  Workspace& ws = *s.ws;
  const char* const system_names[] = {"NN",    "CHECKN", "DT",    "TMAX", "t",    "ERRMAX", "DTMAX",
                                      "DTMIN", "ERMAX",  "ERMIN", "XCCC", "XDDD", "scale",  "PI"};
  // The size check catches a name added to the table but not to this list, which the loop alone
  // would miss.
  ASSERT_EQ(std::size(system_names), kSystemVariables.size());
  for (int i = 0; i < static_cast<int>(std::size(system_names)); ++i) {
    SCOPED_TRACE(system_names[i]);
    const SymbolEntry* e = find_symbol(ws, system_names[i]);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, kind::kReal);
    // NN takes 305 and PI, at i = 13, takes 318.
    EXPECT_EQ(e->value_index, 305 + i);
  }
  EXPECT_EQ(find_symbol(ws, "t")->value_index, slot::kT);
  EXPECT_EQ(find_symbol(ws, "scale")->value_index, slot::kScale);
  const char* const builtin_names[] = {
      "ln",     "tim",   "sin",   "cos",  "exp",   "abs",  "sqrt", "trnc", "lim",   "sgn",  "ran",
      "sat",    "deadz", "deadc", "atan", "swtch", "peek", "Re",   "Im",   "Cabs",  "Arg",  "expj",
      "Conjug", "log",   "tan",   "sinh", "cosh",  "acos", "asin", "tanh", "round", "atan2"};
  ASSERT_EQ(std::size(builtin_names), kBuiltinFunctions.size());
  for (int i = 0; i < static_cast<int>(std::size(builtin_names)); ++i) {
    SCOPED_TRACE(builtin_names[i]);
    const SymbolEntry* e = find_symbol(ws, builtin_names[i]);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, kind::kFunction);
    // Functions count downwards from -1: sin at i = 2 gets -3, atan2 at i = 31 gets -32.
    EXPECT_EQ(e->value_index, -1 - i);
  }
  EXPECT_EQ(find_symbol(ws, "Conjug")->value_index, fn::kConjug);
}

TEST(SymbolTable, LookupRules) {
  test::Session s;
  Workspace& ws = *s.ws;
  s.set_line("sin=1");
  EXPECT_THROW(
      {
        try {
          lookup_symbol(ws);
        } catch (const VeskalError& e) {
          EXPECT_EQ(e.code, 73);
          // Rethrown so that EXPECT_THROW still sees it; the inner catch only checks the code.
          throw;
        }
      },
      VeskalError);
  // Seven characters are one too many for a name; the six of "abcdef" below are accepted.
  s.set_line("abcdefg=1");
  try {
    lookup_symbol(ws);
    // Without this, a lookup that throws nothing would pass unnoticed.
    FAIL();
  } catch (const VeskalError& e) {
    EXPECT_EQ(e.code, 15);
  }
  s.set_line("abcdef=1");
  EXPECT_EQ(lookup_symbol(ws), nullptr);
  EXPECT_EQ(ws.pos, kLineStart + 1 + 6);
  EXPECT_EQ(ws.wanted_kind, WantedKind::kScalar);
  SymbolEntry* e = create_real_scalar(ws);
  // 330 is the first free real slot after a reset.
  EXPECT_EQ(e->value_index, 330);
  s.set_line("ABCDEF=1");  // a different name: case matters
  EXPECT_EQ(lookup_symbol(ws), nullptr);
  s.set_line("abcdef(");
  EXPECT_EQ(lookup_symbol(ws), nullptr);  // a variable does not answer a function lookup
  EXPECT_EQ(ws.wanted_kind, WantedKind::kFunction);
  s.set_line("q[1]");
  EXPECT_EQ(lookup_symbol(ws), nullptr);
  try {
    // The name is unknown, yet a subscripted one cannot be created as a scalar.
    create_real_scalar(ws);
    FAIL();
  } catch (const VeskalError& err) {
    EXPECT_EQ(err.code, 19);
  }
  s.set_line("[1,2]");
  try {
    lookup_symbol(ws);
    FAIL();
  } catch (const VeskalError& err) {
    EXPECT_EQ(err.code, 31);
  }
}

TEST(SymbolTable, ClearKeepsScaleAndRestoresPi) {
  test::Session s;
  Workspace& ws = *s.ws;
  // Each slot gets a value that clearing must treat differently: scale survives, PI is rewritten
  // and DT falls back to zero.
  ws.real_store[slot::kScale] = 2.5f;
  ws.real_store[slot::kPI] = 0.0f;
  ws.real_store[slot::kDT] = 0.1f;
  new_named_entry(ws, "x", kind::kReal, 330);
  clear_symbols(ws);
  EXPECT_FLOAT_EQ(ws.real_store[slot::kScale], 2.5f);
  EXPECT_FLOAT_EQ(ws.real_store[slot::kPI], 3.141593f);
  EXPECT_FLOAT_EQ(ws.real_store[slot::kDT], 0.0f);
  EXPECT_EQ(find_symbol(ws, "x"), nullptr);
  EXPECT_EQ(ws.entries_in_use, 46);
}

TEST(SymbolTable, HeapExhaustionIsAnErrorNotACrash) {
  test::Session s;
  Workspace& ws = *s.ws;
  int created = 0;
  try {
    for (;;) {
      // The remainder keeps labels within six characters, the longest being L99998.
      new_named_entry(ws, "L" + std::to_string(created % 99999), kind::kLabel, 1);
      ++created;
    }
  } catch (const VeskalError& e) {
    EXPECT_EQ(e.code, 40);
  }
  // The 46 reset entries share the heap with the labels, and the call that throws is not counted.
  // The division rounds down, so a remainder smaller than one entry may stay free.
  EXPECT_EQ(created + 46, kHeapBytes / kEntryBytes);
  EXPECT_LT(heap_bytes_free(ws), kEntryBytes);
}

TEST(ErrorMessages, TableHasTheListedTexts) {
  EXPECT_EQ(error_message(1), " undefined statement");
  // A code can have an empty text.
  EXPECT_EQ(error_message(21), "");
  EXPECT_EQ(error_message(38), "     file \x02\n not found on the specified device");
  EXPECT_EQ(error_message(300), " statement illegal in job-control segment");
  EXPECT_EQ(error_message(kStopKey), "");  // a stop prints "Stopped at Line", no message
}

}  // namespace
}  // namespace veskal
