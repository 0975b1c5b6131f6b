// The help page that describes each statement: `help drun` shows page 8.
// One entry for every keyword, in the keyword table's order, checked against
// that table when this header is compiled, so that a keyword added there
// without a page here does not build.
#pragma once

#include <array>
#include <string_view>

#include "core/keywords.h"

namespace veskal {

inline constexpr int kHelpIndexPage = 0;
inline constexpr int kLastHelpPage = 12;

struct HelpTopic {
  int code;  // keyword code
  int page;
};

// The keywords without a page: the two ".." entries, which are never typed,
// and FORTRAN, which neither the job-control part nor the model accepts.
constexpr bool keyword_without_topic(int code) {
  return code == kw::kUnused || code == kw::kAssign || code == kw::kFortran;
}

// clang-format off
inline constexpr std::array help_topics = {
    HelpTopic{kw::kElse, 3},       HelpTopic{kw::kConnect, 7},    HelpTopic{kw::kIf, 3},
    HelpTopic{kw::kWhile, 3},      HelpTopic{kw::kRepeat, 3},     HelpTopic{kw::kFor, 3},
    HelpTopic{kw::kUntil, 3},      HelpTopic{kw::kNext, 3},       HelpTopic{kw::kEndWhile, 3},
    HelpTopic{kw::kEnd, 5},        HelpTopic{kw::kProceed, 3},    HelpTopic{kw::kStop, 2},
    HelpTopic{kw::kDrunr, 8},      HelpTopic{kw::kProcedure, 5},  HelpTopic{kw::kErase, 2},
    HelpTopic{kw::kList, 2},       HelpTopic{kw::kRun, 2},        HelpTopic{kw::kData, 6},
    HelpTopic{kw::kGoTo, 3},       HelpTopic{kw::kInput, 6},      HelpTopic{kw::kSave, 7},
    HelpTopic{kw::kThen, 3},       HelpTopic{kw::kFunction, 5},   HelpTopic{kw::kOld, 7},
    HelpTopic{kw::kLoad, 7},       HelpTopic{kw::kClear, 2},      HelpTopic{kw::kReset, 8},
    HelpTopic{kw::kChain, 7},      HelpTopic{kw::kFft, 5},        HelpTopic{kw::kTo, 3},
    HelpTopic{kw::kDump, 6},       HelpTopic{kw::kCall, 5},       HelpTopic{kw::kTime, 2},
    HelpTopic{kw::kRead, 6},       HelpTopic{kw::kDisconnect, 7}, HelpTopic{kw::kDelete, 7},
    HelpTopic{kw::kDrun, 8},       HelpTopic{kw::kListPlus, 2},   HelpTopic{kw::kNew, 2},
    HelpTopic{kw::kIrule, 10},     HelpTopic{kw::kSize, 2},       HelpTopic{kw::kHelp, 0},
    HelpTopic{kw::kDisplay, 11},   HelpTopic{kw::kDraw, 11},      HelpTopic{kw::kEof, 3},
    HelpTopic{kw::kGo, 2},         HelpTopic{kw::kNote, 7},       HelpTopic{kw::kDimension, 4},
    HelpTopic{kw::kEdit, 12},      HelpTopic{kw::kAuto, 2},       HelpTopic{kw::kEd, 1},
    HelpTopic{kw::kBye, 2},        HelpTopic{kw::kTrace, 2},      HelpTopic{kw::kWrite, 6},
    HelpTopic{kw::kPlot, 11},      HelpTopic{kw::kInteger, 4},    HelpTopic{kw::kVector, 5},
    HelpTopic{kw::kDot, 5},        HelpTopic{kw::kMatrix, 5},     HelpTopic{kw::kAt, 12},
    HelpTopic{kw::kDynamic, 8},    HelpTopic{kw::kRestore, 6},    HelpTopic{kw::kPic, 7},
    HelpTopic{kw::kPrint, 6},      HelpTopic{kw::kLabel, 3},      HelpTopic{kw::kMacro, 5},
    HelpTopic{kw::kComplex, 4},    HelpTopic{kw::kInvoke, 5},     HelpTopic{kw::kComment, 1},
    HelpTopic{kw::kTerm, 9},       HelpTopic{kw::kDerivative, 8}, HelpTopic{kw::kOr, 3},
    HelpTopic{kw::kDispt, 11},     HelpTopic{kw::kComp, 9},       HelpTopic{kw::kTdelay, 9},
    HelpTopic{kw::kStore, 9},      HelpTopic{kw::kSample, 9},     HelpTopic{kw::kGet, 9},
    HelpTopic{kw::kType, 11},      HelpTopic{kw::kDelay, 9},      HelpTopic{kw::kTrkhld, 9},
    HelpTopic{kw::kStash, 9},      HelpTopic{kw::kOut, 9},        HelpTopic{kw::kFunc, 9},
    HelpTopic{kw::kDispxy, 11},    HelpTopic{kw::kRecover, 9},    HelpTopic{kw::kMove, 11},
    HelpTopic{kw::kStep, 3},       HelpTopic{kw::kAsInput, 7},    HelpTopic{kw::kAsOutput, 7},
    HelpTopic{kw::kAnd, 3},        HelpTopic{kw::kExit, 3},
};
// clang-format on

namespace help_detail {

constexpr char folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// A topic and a keyword are the same name when they differ only in the case
// of letters and in blanks: the line input drops the blanks of `end while`.
constexpr bool same_name(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && a[i] == ' ') ++i;
    while (j < b.size() && b[j] == ' ') ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (folded(a[i++]) != folded(b[j++])) return false;
  }
}

constexpr bool topics_follow_keywords() {
  std::size_t i = 0;
  for (int code = kFirstKeywordCode; code <= kLastKeywordCode; ++code) {
    if (keyword_without_topic(code)) continue;
    if (i == help_topics.size() || help_topics[i].code != code) return false;
    if (help_topics[i].page < kHelpIndexPage || help_topics[i].page > kLastHelpPage) return false;
    ++i;
  }
  return i == help_topics.size();
}

// Folding case and blanks must leave every keyword its own name, or one
// topic would stand for two statements.
constexpr bool names_stay_apart() {
  for (const HelpTopic& a : help_topics)
    for (const HelpTopic& b : help_topics)
      if (a.code != b.code && same_name(keyword_text(a.code), keyword_text(b.code))) return false;
  return true;
}

}  // namespace help_detail

static_assert(help_detail::topics_follow_keywords(),
              "every keyword but the excluded ones has one topic, in keyword order");
static_assert(help_detail::names_stay_apart());

// The page of the statement named `topic` (blanks dropped, letters of
// either case); -1 when no statement has that name.
constexpr int help_page_of(std::string_view topic) {
  for (const HelpTopic& t : help_topics)
    if (help_detail::same_name(topic, keyword_text(t.code))) return t.page;
  return -1;
}

static_assert(help_page_of("drun") == 8 && help_page_of("endwhile") == 3 &&
              help_page_of("Irule") == 10 && help_page_of("..") == -1 && help_page_of("") == -1);

}  // namespace veskal
