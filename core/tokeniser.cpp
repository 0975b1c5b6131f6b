#include "core/tokeniser.h"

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
constexpr bool opens_inner_scan(int code) {
  return code >= kw::kConnect && code <= kw::kUntil;
}

// The line being tokenised: positions kLineStart..end, `end` on its line feed.
// Every write is checked against the line area.
class Line {
 public:
  Line(Workspace& ws, CodeMap& codes) : ws_(ws), codes_(codes) {
    end_ = kLineStart;
    while (end_ <= kLineLimit && ws_.at(end_) != kLineFeed) ++end_;
    if (end_ > kLineLimit) raise(-12);
  }

  uint8_t at(int p) const { return ws_.at(p); }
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

  void put(int p, uint8_t c) {
    if (p < kLineStart || p > kLineLimit) raise(-12);
    ws_.text[static_cast<std::size_t>(p)] = c;
  }
  void put_code(int p, int code) {
    put(p, static_cast<uint8_t>(code));
    codes_[static_cast<std::size_t>(p)] = true;
  }
  bool is_code(int p) const {
    return p >= 0 && p <= kLineLimit && codes_[static_cast<std::size_t>(p)];
  }
  void blank(int from, int to) {
    for (int p = from; p < to; ++p) put(p, ' ');
  }
  // Moves positions p..end one to the right (error -12 when the line feed
  // would leave the line area).
  void open_gap(int p) {
    if (end_ + 1 > kLineLimit) raise(-12);
    const auto n = static_cast<std::size_t>(end_ - p + 1);
    std::memmove(&ws_.text[static_cast<std::size_t>(p + 1)], &ws_.text[static_cast<std::size_t>(p)],
                 n);
    std::memmove(&codes_[static_cast<std::size_t>(p + 1)], &codes_[static_cast<std::size_t>(p)], n);
    codes_[static_cast<std::size_t>(p)] = false;
    ++end_;
  }

 private:
  Workspace& ws_;
  CodeMap& codes_;
  int end_;
};

// Scans the rest of a statement whose code is 12..17: keywords found here are
// stored as `~` and their code. Returns the position of the `|` or line feed
// that ends it, or just after a `then` (with `after_then` set).
int scan_inner(const Workspace& ws, Line& line, int p, bool& after_then) {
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
    const int code = match_keyword(ws, p, length);
    if (code == 0) {
      ++p;
      continue;
    }
    // A one-character keyword needs a second position for its code.
    if (length == 1 && !is_blank(line.at(p + 1))) line.open_gap(p + 1);
    line.put(p, '~');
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

int match_keyword(const Workspace& ws, int p, int& length) {
  const uint8_t c = ws.at(p);
  if (c < '@' && c != '-') return 0;
  for (std::size_t i = 0; i < keyword_table.size(); ++i) {
    const std::string_view k = keyword_table[i];
    if (k == ".." || static_cast<uint8_t>(k[0]) != c) continue;
    std::size_t j = 1;
    while (j < k.size() && ws.at(p + static_cast<int>(j)) == static_cast<uint8_t>(k[j])) ++j;
    if (j == k.size() && ends_keyword(ws.at(p + static_cast<int>(j)))) {
      length = static_cast<int>(j);
      return kFirstKeywordCode + static_cast<int>(i);
    }
  }
  return 0;
}

TokenResult tokenise_line(Workspace& ws, int number, CodeMap& codes) {
  codes.fill(false);
  Line line(ws, codes);
  int p = kLineStart;
  bool first = true;
  // After `|` a statement must follow; after `then` or `else` the line may end.
  bool statement_required = false;
  for (;;) {
    p = line.skip_blanks(p);
    if (line.at(p) == kLineFeed && !statement_required) return TokenResult::kLine;
    int length = 0;
    const int code = match_keyword(ws, p, length);
    if (code == 0) {
      const int e = line.statement_end(p);
      bool assignment = false;
      for (int q = p; q < e; ++q) assignment = assignment || line.at(q) == '=';
      if (!assignment) raise(-1);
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
          if (number != 0) raise(-199);
          return TokenResult::kEditor;
        case kw::kDynamic:
          if (!first || line.at(line.skip_blanks(after)) != kLineFeed ||
              (ws.dynamic_line != 0 && ws.dynamic_line != number))
            raise(-104);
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
        p = scan_inner(ws, line, after, after_then);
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

int compact_line(Workspace& ws, const CodeMap& codes) {
  auto is_code = [&](int p) {
    return p >= 0 && p <= kLineLimit && codes[static_cast<std::size_t>(p)];
  };
  auto put = [&](int w, uint8_t c) {
    if (w < kLineStart || w > kLineLimit) raise(-12);
    ws.text[static_cast<std::size_t>(w)] = c;
  };
  int r = kLineStart;
  int w = kLineStart;
  bool statement_start = true;
  for (;;) {
    const uint8_t c = ws.at(r);
    if (statement_start) {
      if (!is_code(r) && is_blank(c)) {
        ++r;
        continue;
      }
      statement_start = false;
      if (is_code(r) && (c == kw::kComment || c == kw::kAt)) {
        // A comment or a system command: the rest of the line as it stands.
        while (ws.at(r) != kLineFeed) put(w++, ws.at(r++));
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
    if (is_quote(c)) {
      put(w++, c);
      ++r;
      for (;;) {
        const uint8_t s = ws.at(r);
        if (is_terminator(s)) raise(-26);
        put(w++, s);
        ++r;
        if (s == c) break;
      }
      continue;
    }
    put(w++, c);
    ++r;
    if (c == '|' || c == '!') statement_start = true;
  }
}

}  // namespace veskal
