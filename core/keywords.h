// The keyword table: a statement's code is 11 plus the keyword's position.
// One list gives each keyword its name in `kw::` and its text, so a code and
// its text cannot drift apart.
#pragma once

#include <array>
#include <string_view>

namespace veskal {

// The table's base: position 0 has code 11, so subtracting this constant turns a code into a table
// index and adding it turns an index back into a code.
inline constexpr int kFirstKeywordCode = 11;

// Order matters: the first match in table order wins ("go to" before "go",
// "end while" before "end"). The two ".." entries are never matched: code
// 80 is the assignment the tokeniser puts in front of one, code 32 is never
// produced.
// clang-format off
#define VESKAL_KEYWORDS(X) \
  X(kElse,       "else")         /* 11 */ \
  X(kConnect,    "connect")      /* 12 */ \
  X(kIf,         "if")           /* 13 */ \
  X(kWhile,      "while")        /* 14 */ \
  X(kRepeat,     "repeat")       /* 15 */ \
  X(kFor,        "for")          /* 16 */ \
  X(kUntil,      "until")        /* 17 */ \
  X(kNext,       "next")         /* 18 */ \
  X(kEndWhile,   "end while")    /* 19 */ \
  X(kEnd,        "end")          /* 20 */ \
  X(kProceed,    "proceed")      /* 21 */ \
  X(kStop,       "STOP")         /* 22 */ \
  X(kDrunr,      "drunr")        /* 23 */ \
  X(kProcedure,  "PROCEDURE")    /* 24 */ \
  X(kErase,      "erase")        /* 25 */ \
  X(kList,       "list")         /* 26 */ \
  X(kRun,        "run")          /* 27 */ \
  X(kData,       "data")         /* 28 */ \
  X(kGoTo,       "go to")        /* 29 */ \
  X(kInput,      "input")        /* 30 */ \
  X(kSave,       "save")         /* 31 */ \
  X(kUnused,     "..")           /* 32 */ \
  X(kThen,       "then")         /* 33 */ \
  X(kFunction,   "FUNCTION")     /* 34 */ \
  X(kOld,        "old")          /* 35 */ \
  X(kLoad,       "load")         /* 36 */ \
  X(kClear,      "clear")        /* 37 */ \
  X(kReset,      "reset")        /* 38 */ \
  X(kChain,      "chain")        /* 39 */ \
  X(kFft,        "FFT")          /* 40 */ \
  X(kTo,         "to")           /* 41 */ \
  X(kDump,       "dump")         /* 42 */ \
  X(kCall,       "call")         /* 43 */ \
  X(kTime,       "time")         /* 44 */ \
  X(kRead,       "read")         /* 45 */ \
  X(kDisconnect, "disconnect")   /* 46 */ \
  X(kDelete,     "delete")       /* 47 */ \
  X(kDrun,       "drun")         /* 48 */ \
  X(kListPlus,   "list+")        /* 49 */ \
  X(kNew,        "new")          /* 50 */ \
  X(kIrule,      "irule")        /* 51 */ \
  X(kSize,       "size")         /* 52 */ \
  X(kHelp,       "help")         /* 53 */ \
  X(kDisplay,    "display")      /* 54 */ \
  X(kDraw,       "draw")         /* 55 */ \
  X(kEof,        "eof")          /* 56 */ \
  X(kGo,         "go")           /* 57 */ \
  X(kNote,       "note")         /* 58 */ \
  X(kDimension,  "dimension")    /* 59 */ \
  X(kEdit,       "edit")         /* 60 */ \
  X(kAuto,       "auto")         /* 61 */ \
  X(kEd,         "ed")           /* 62 */ \
  X(kBye,        "bye")          /* 63 */ \
  X(kTrace,      "trace")        /* 64 */ \
  X(kWrite,      "write")        /* 65 */ \
  X(kPlot,       "plot")         /* 66 */ \
  X(kInteger,    "INTEGER")      /* 67 */ \
  X(kVector,     "VECTOR")       /* 68 */ \
  X(kDot,        "DOT")          /* 69 */ \
  X(kMatrix,     "MATRIX")       /* 70 */ \
  X(kAt,         "@")            /* 71 */ \
  X(kDynamic,    "DYNAMIC")      /* 72 */ \
  X(kRestore,    "restore")      /* 73 */ \
  X(kPic,        "PIC")          /* 74 */ \
  X(kPrint,      "print")        /* 75 */ \
  X(kLabel,      "label")        /* 76 */ \
  X(kMacro,      "MACRO")        /* 77 */ \
  X(kComplex,    "COMPLEX")      /* 78 */ \
  X(kInvoke,     "invoke")       /* 79 */ \
  X(kAssign,     "..")           /* 80 */ \
  X(kComment,    "--")           /* 81 */ \
  X(kTerm,       "term")         /* 82 */ \
  X(kDerivative, "d/dt")         /* 83 */ \
  X(kOr,         "or")           /* 84 */ \
  X(kDispt,      "dispt")        /* 85 */ \
  X(kComp,       "comp")         /* 86 */ \
  X(kTdelay,     "tdelay")       /* 87 */ \
  X(kStore,      "store")        /* 88 */ \
  X(kSample,     "SAMPLE")       /* 89 */ \
  X(kGet,        "get")          /* 90 */ \
  X(kType,       "type")         /* 91 */ \
  X(kDelay,      "delay")        /* 92 */ \
  X(kTrkhld,     "trkhld")       /* 93 */ \
  X(kStash,      "stash")        /* 94 */ \
  X(kOut,        "OUT")          /* 95 */ \
  X(kFunc,       "func")         /* 96 */ \
  X(kDispxy,     "dispxy")       /* 97 */ \
  X(kRecover,    "recover")      /* 98 */ \
  X(kMove,       "move")         /* 99 */ \
  X(kStep,       "step")         /* 100 */ \
  X(kAsInput,    "as input")     /* 101 */ \
  X(kAsOutput,   "as output")    /* 102 */ \
  X(kAnd,        "and")          /* 103 */ \
  X(kExit,       "exit")         /* 104 */ \
  X(kFortran,    "FORTRAN")      /* 105 */
// clang-format on

// Statement codes, in table order from 11.
namespace kw {
// An unscoped enumeration over int, so the names compare with codes read from a record without
// casts. The numbers follow the list: a keyword inserted between kIf and kWhile would make kWhile
// 15, and a 14 in a stored record would then mean the new keyword. Range tests such as kIf to kFor
// in the listing code also need those neighbours to stay together.
enum : int {
  // Holds 10, so that the first generated name, which has no initialiser of its own, counts on to
  // 11. It is no keyword, and keyword_text gives an empty view for it.
  kBeforeFirst = kFirstKeywordCode - 1,
#define VESKAL_KEYWORD_NAME(name, text) name,
  VESKAL_KEYWORDS(VESKAL_KEYWORD_NAME)
#undef VESKAL_KEYWORD_NAME
};
}  // namespace kw

// The same list expanded a second time, now for the texts. Element type and size are deduced from
// the initialisers, so there is no count to maintain, and entry i holds the text of code 11 + i.
inline constexpr std::array keyword_table = {
#define VESKAL_KEYWORD_TEXT(name, text) std::string_view(text),
    VESKAL_KEYWORDS(VESKAL_KEYWORD_TEXT)
#undef VESKAL_KEYWORD_TEXT
};

// Follows the table's size: 95 entries give 11 + 95 - 1 = 105.
inline constexpr int kLastKeywordCode =
    kFirstKeywordCode + static_cast<int>(keyword_table.size()) - 1;

// Turns a code into its text: 13 becomes index 2, "if". A code outside 11 to 105 gives an empty
// view, which a caller can append without a test. Codes 32 and 80 are inside the range and give
// "..", which is why listing_line tests for kAssign before it asks for a text.
constexpr std::string_view keyword_text(int code) {
  // Must come before the cast: code 10 would give -1, a huge index once unsigned.
  if (code < kFirstKeywordCode || code > kLastKeywordCode) return {};
  return keyword_table[static_cast<std::size_t>(code - kFirstKeywordCode)];
}

// The codes are part of the stored program: fixed points of the table.
static_assert(kw::kElse == 11 && keyword_text(kw::kElse) == "else");
// Pins further down the list: an entry added or removed ahead of kAssign shifts these codes and
// stops the build.
static_assert(kw::kAssign == 80 && kw::kComment == 81 && kw::kExit == 104);
// Ties the last name to the table's size. An entry appended after kFortran makes the last code 106
// and fails here until the pin is moved deliberately.
static_assert(kLastKeywordCode == kw::kFortran && kw::kFortran == 105);

}  // namespace veskal
