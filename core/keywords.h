// The keyword table: a statement's code is 11 plus the keyword's position.
#pragma once

#include <array>
#include <string_view>

namespace veskal {

inline constexpr int kFirstKeywordCode = 11;

// Order matters: the first match in table order wins ("go to" before "go",
// "end while" before "end"). The two ".." entries are never matched.
inline constexpr std::array<std::string_view, 95> keyword_table = {
    "else",      "connect", "if",       "while",      "repeat", "for",       "until",   "next",
    "end while", "end",     "proceed",  "STOP",       "drunr",  "PROCEDURE", "erase",   "list",
    "run",       "data",    "go to",    "input",      "save",   "..",        "then",    "FUNCTION",
    "old",       "load",    "clear",    "reset",      "chain",  "FFT",       "to",      "dump",
    "call",      "time",    "read",     "disconnect", "delete", "drun",      "list+",   "new",
    "irule",     "size",    "help",     "display",    "draw",   "eof",       "go",      "note",
    "dimension", "edit",    "auto",     "ed",         "bye",    "trace",     "write",   "plot",
    "INTEGER",   "VECTOR",  "DOT",      "MATRIX",     "@",      "DYNAMIC",   "restore", "PIC",
    "print",     "label",   "MACRO",    "COMPLEX",    "invoke", "..",        "--",      "term",
    "d/dt",      "or",      "dispt",    "comp",       "tdelay", "store",     "SAMPLE",  "get",
    "type",      "delay",   "trkhld",   "stash",      "OUT",    "func",      "dispxy",  "recover",
    "move",      "step",    "as input", "as output",  "and",    "exit",      "FORTRAN"};

inline constexpr int kLastKeywordCode =
    kFirstKeywordCode + static_cast<int>(keyword_table.size()) - 1;

constexpr std::string_view keyword_text(int code) {
  if (code < kFirstKeywordCode || code > kLastKeywordCode) return {};
  return keyword_table[static_cast<std::size_t>(code - kFirstKeywordCode)];
}

// Statement codes used by name in the interpreter.
namespace kw {
inline constexpr int kElse = 11, kConnect = 12, kIf = 13, kWhile = 14, kRepeat = 15, kFor = 16,
                     kUntil = 17, kNext = 18, kEndWhile = 19, kEnd = 20, kProceed = 21, kStop = 22,
                     kDrunr = 23, kProcedure = 24, kErase = 25, kList = 26, kRun = 27, kData = 28,
                     kGoTo = 29, kInput = 30, kSave = 31, kThen = 33, kFunction = 34, kOld = 35,
                     kLoad = 36, kClear = 37, kReset = 38, kChain = 39, kFft = 40, kTo = 41,
                     kDump = 42, kCall = 43, kTime = 44, kRead = 45, kDisconnect = 46, kDelete = 47,
                     kDrun = 48, kListPlus = 49, kNew = 50, kIrule = 51, kSize = 52, kHelp = 53,
                     kDisplay = 54, kDraw = 55, kEof = 56, kGo = 57, kNote = 58, kDimension = 59,
                     kEdit = 60, kAuto = 61, kEd = 62, kBye = 63, kTrace = 64, kWrite = 65,
                     kPlot = 66, kInteger = 67, kVector = 68, kDot = 69, kMatrix = 70, kAt = 71,
                     kDynamic = 72, kRestore = 73, kPic = 74, kPrint = 75, kLabel = 76, kMacro = 77,
                     kComplex = 78, kInvoke = 79, kAssign = 80, kComment = 81, kOr = 84, kMove = 99,
                     kStep = 100, kAsInput = 101, kAsOutput = 102, kAnd = 103, kExit = 104;
}  // namespace kw

static_assert(keyword_text(kw::kExit) == "exit");
static_assert(keyword_text(kw::kComment) == "--");
static_assert(keyword_text(kw::kAssign) == "..");
static_assert(keyword_text(kw::kStep) == "step");
static_assert(keyword_text(kw::kAnd) == "and");
static_assert(keyword_text(kw::kThen) == "then");
static_assert(keyword_text(kw::kEd) == "ed");
static_assert(keyword_text(105) == "FORTRAN");

}  // namespace veskal
