#include "session/tokeniser.h"

#include <cstring>

#include "core/characters.h"
#include "core/error.h"
#include "core/keywords.h"

namespace veskal {

namespace {

constexpr bool is_quote(uint8_t c) {
  return c == '\'' || c == '"';
}
constexpr bool ends_keyword(uint8_t c) {
  return is_blank(c) || is_terminator(c) || c == '-';
}
constexpr uint8_t kEndOfFileMark = 26;
constexpr bool opens_inner_scan(int code) {
  return code >= kw::kConnect && code <= kw::kUntil;
}

// The keyword at position p of a text read through `at`.
template <class At>
int keyword_at(At at, int p, int& length) {
  const uint8_t c = at(p);
  if (c < '@' && c != '-') return 0;
  for (std::size_t i = 0; i < keyword_table.size(); ++i) {
    const std::string_view k = keyword_table[i];
    if (k == ".." || static_cast<uint8_t>(k[0]) != c) continue;
    std::size_t j = 1;
    while (j < k.size() && at(p + static_cast<int>(j)) == static_cast<uint8_t>(k[j])) ++j;
    const uint8_t after = at(p + static_cast<int>(j));
    // `drun*` and `drunr*` are written without a blank.
    const int code = kFirstKeywordCode + static_cast<int>(i);
    const bool starred = after == '*' && (code == kw::kDrun || code == kw::kDrunr);
    if (j == k.size() && (ends_keyword(after) || starred)) {
      length = static_cast<int>(j);
      return code;
    }
  }
  return 0;
}

// The line being tokenised: positions kLineStart..end, `end` on its line feed.
// Every write is checked against the line's buffer.
class Line {
 public:
  explicit Line(SourceLine& source) : source_(source) {
    end_ = kLineStart;
    while (end_ <= kSourceLimit && source_.text[static_cast<std::size_t>(end_)] != kLineFeed)
      ++end_;
    if (end_ > kSourceLimit) raise_on_entry(kLineTooLong);
  }

  uint8_t at(int p) const { return source_.at(p); }
  int end() const { return end_; }
  int skip_blanks(int p) const {
    while (is_blank(at(p))) ++p;
    return p;
  }
  // Past a quoted string that starts at p: after its closing quote, or on the
  // line end / `|` when it is not closed (compaction reports that).
  int skip_string(int p) const {
    const uint8_t quote = at(p);
    ++p;
    while (at(p) != quote && at(p) != kLineFeed) ++p;
    return at(p) == quote ? p + 1 : p;
  }
  // The `|` or line feed that ends the statement text from p.
  int statement_end(int p) const {
    while (!is_terminator(at(p))) p = is_quote(at(p)) ? skip_string(p) : p + 1;
    return p;
  }
  int keyword(int p, int& length) const {
    return keyword_at([this](int q) { return at(q); }, p, length);
  }

  void put(int p, uint8_t c) {
    if (p < kLineStart || p > kSourceLimit) raise_on_entry(kLineTooLong);
    source_.text[static_cast<std::size_t>(p)] = c;
  }
  void put_code(int p, int code) {
    put(p, static_cast<uint8_t>(code));
    source_.codes[static_cast<std::size_t>(p)] = true;
  }
  bool is_code(int p) const {
    return p >= 0 && p <= kSourceLimit && source_.codes[static_cast<std::size_t>(p)];
  }
  void blank(int from, int to) {
    for (int p = from; p < to; ++p) put(p, ' ');
  }
  // Moves positions p..end one to the right (error -12 when the line feed
  // would leave the buffer).
  void open_gap(int p) {
    if (end_ + 1 > kSourceLimit) raise_on_entry(kLineTooLong);
    const auto n = static_cast<std::size_t>(end_ - p + 1);
    std::memmove(&source_.text[static_cast<std::size_t>(p + 1)],
                 &source_.text[static_cast<std::size_t>(p)], n);
    std::memmove(&source_.codes[static_cast<std::size_t>(p + 1)],
                 &source_.codes[static_cast<std::size_t>(p)], n);
    source_.codes[static_cast<std::size_t>(p)] = false;
    ++end_;
  }

 private:
  SourceLine& source_;
  int end_;
};

// Scans the rest of a statement whose code is 12..17: keywords found here are
// stored as `~` and their code. Returns the position of the `|` or line feed
// that ends it, or just after a `then` (with `after_then` set).
int scan_inner(Line& line, int p, bool& after_then) {
  after_then = false;
  for (;;) {
    p = line.skip_blanks(p);
    const uint8_t c = line.at(p);
    if (is_terminator(c)) return p;
    if (is_quote(c)) {
      p = line.skip_string(p);
      continue;
    }
    int length = 0;
    const int code = line.keyword(p, length);
    if (code == 0) {
      ++p;
      continue;
    }
    // A one-character keyword needs a second position for its code.
    if (length == 1 && !is_blank(line.at(p + 1))) line.open_gap(p + 1);
    line.put_code(p, '~');
    line.put_code(p + 1, code);
    if (length > 2) line.blank(p + 2, p + length);
    p += length > 2 ? length : 2;
    if (code == kw::kThen) {
      after_then = true;
      return p;
    }
  }
}

}  // namespace

void SourceLine::take(const Workspace& ws) {
  codes.fill(false);
  int p = kLineStart;
  for (; p <= kLineLimit && ws.at(p) != kLineFeed; ++p)
    text[static_cast<std::size_t>(p)] = ws.at(p);
  text[static_cast<std::size_t>(p)] = kLineFeed;
}

bool SourceLine::take(std::string_view line) {
  codes.fill(false);
  if (line.size() > static_cast<std::size_t>(kSourceLimit - kLineStart)) return false;
  int p = kLineStart;
  for (char c : line) text[static_cast<std::size_t>(p++)] = static_cast<uint8_t>(c);
  text[static_cast<std::size_t>(p)] = kLineFeed;
  return true;
}

int match_keyword(const Workspace& ws, int p, int& length) {
  return keyword_at([&ws](int q) { return ws.at(q); }, p, length);
}

TokenResult tokenise_line(const Workspace& ws, SourceLine& source, int number) {
  source.codes.fill(false);
  Line line(source);
  int p = kLineStart;
  bool first = true;
  // After `|` a statement must follow; after `then` or `else` the line may end.
  bool statement_required = false;
  for (;;) {
    p = line.skip_blanks(p);
    if (line.at(p) == kLineFeed && !statement_required) return TokenResult::kLine;
    int length = 0;
    const int code = line.keyword(p, length);
    if (code == 0) {
      const int e = line.statement_end(p);
      bool assignment = false;
      for (int q = p; q < e; ++q) assignment = assignment || line.at(q) == '=';
      if (!assignment) raise_on_entry(kUndefinedStatement);
      if (p - 1 >= kLineStart && is_blank(line.at(p - 1)) && !line.is_code(p - 1)) {
        line.put_code(p - 1, kw::kAssign);
        p = e;
      } else {
        line.open_gap(p);
        line.put_code(p, kw::kAssign);
        p = e + 1;
      }
      first = false;
    } else {
      line.put_code(p, code);
      line.blank(p + 1, p + length);
      const int after = p + length;
      switch (code) {
        case kw::kComment:
        case kw::kAt:
          return TokenResult::kLine;  // the rest of the line stays as typed
        case kw::kEd:
          if (number != 0) raise_on_entry(kCommandModeOnly);
          return TokenResult::kEditor;
        case kw::kDynamic:
          if (!first || line.at(line.skip_blanks(after)) != kLineFeed ||
              (ws.dynamic_line != 0 && ws.dynamic_line != number))
            raise_on_entry(kIllegalDynamic);
          return TokenResult::kLine;
        default:
          break;
      }
      first = false;
      if (code == kw::kElse) {
        p = after;
        statement_required = false;
        continue;
      }
      if (opens_inner_scan(code)) {
        bool after_then = false;
        p = scan_inner(line, after, after_then);
        if (after_then) {
          statement_required = false;
          continue;
        }
      } else {
        p = line.statement_end(after);
      }
    }
    if (line.at(p) == kLineFeed) return TokenResult::kLine;
    ++p;  // over the `|`
    statement_required = true;
  }
}

int compact_line(Workspace& ws, const SourceLine& line) {
  return compact_line(line, std::span<uint8_t, kLineLimit + 1>(ws.text.data(), kLineLimit + 1));
}

int compact_line(const SourceLine& line, std::span<uint8_t, kLineLimit + 1> area) {
  auto is_code = [&](int p) {
    return p >= 0 && p <= kSourceLimit && line.codes[static_cast<std::size_t>(p)];
  };
  auto put = [&](int w, uint8_t c) {
    if (w < kLineStart || w > kLineLimit) raise_on_entry(kLineTooLong);
    area[static_cast<std::size_t>(w)] = c;
  };
  // A typed character. Character 26 ends a file that is read back: the line
  // could not be.
  auto put_typed = [&](int w, uint8_t c) {
    if (c == kEndOfFileMark) raise_on_entry(kIllegalTermination);
    put(w, c);
  };
  int r = kLineStart;
  int w = kLineStart;
  bool statement_start = true;
  for (;;) {
    const uint8_t c = line.at(r);
    if (statement_start) {
      if (!is_code(r) && is_blank(c)) {
        ++r;
        continue;
      }
      statement_start = false;
      if (is_code(r) && (c == kw::kComment || c == kw::kAt)) {
        // A comment or a system command: the rest of the line as it stands.
        put(w++, line.at(r++));
        while (line.at(r) != kLineFeed) put_typed(w++, line.at(r++));
        put(w, kLineFeed);
        return w;
      }
      if (is_code(r) && c == kw::kElse) {
        put(w++, c);
        ++r;
        statement_start = true;  // the next statement's code follows
        continue;
      }
    }
    if (is_code(r)) {
      put(w++, c);
      ++r;
      if (c == kw::kThen) statement_start = true;
      continue;
    }
    if (c == kLineFeed) {
      put(w, kLineFeed);
      return w;
    }
    if (is_blank(c)) {
      ++r;
      continue;
    }
    // Only the tokeniser writes a `~`, in front of a keyword's code: a typed
    // one would be listed as a keyword.
    if (c == '~') raise_on_entry(kMissingOperator);
    if (is_quote(c)) {
      put(w++, c);
      ++r;
      for (;;) {
        const uint8_t s = line.at(r);
        if (is_terminator(s)) raise_on_entry(kUnmatchedQuotes);
        put_typed(w++, s);
        ++r;
        if (s == c) break;
      }
      continue;
    }
    put_typed(w++, c);
    ++r;
    if (c == '|' || c == '!') statement_start = true;
  }
}

}  // namespace veskal
