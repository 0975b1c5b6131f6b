/*
 * Turns JSON text into a tree of JsonValue and writes strings and floats as JSON tokens. For
 * reading, parse_json makes one Reader per text; its parse methods share a single cursor and call
 * each other, objects and arrays going back through parse_value for what they hold. The first
 * failure records its message and offset, and the false result then passes up through the callers.
 * The two writers keep no state and do not use the reader.
 */
#include "data/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/code_page.h"

namespace veskal {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// Bounds the recursion, and with it the call stack. The outermost value has depth 0, so a value
// inside 64 containers is still read and one inside 65 is refused.
constexpr int kMaxDepth = 64;

void append_escape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(code >> shift) & 0xfu];
}

// The length follows from the size of the code: 0xe9 takes two bytes, 0xc0 | 3 and 0x80 | 0x29,
// which is c3 a9.
void append_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

// A recursive-descent reader over the whole text; `at` is the byte offset.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool document(JsonValue& value) {
    if (!parse_value(value, 0)) return false;
    skip_blanks();
    if (at_ != text_.size()) return fail("text after the value");
    return true;
  }
  const std::string& problem() const { return problem_; }

 private:
  // Keeps the first problem only. The offset is that of the cursor, which in strings has already
  // moved past the offending character.
  bool fail(const char* what) {
    if (problem_.empty()) problem_ = std::string(what) + " at byte " + std::to_string(at_);
    return false;
  }
  void skip_blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  // Blanks are skipped even when c is not found, so the caller can try another character at the
  // same place.
  bool take(char c) {
    skip_blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // What follows the word is not looked at here: in "truex" the x is left over and refused by the
  // caller.
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return fail("an unknown word");
    at_ += w.size();
    return true;
  }

  // Expects a fresh value: only the fields of the kind found are set, and strings, items and
  // members are appended to.
  bool parse_value(JsonValue& value, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    skip_blanks();
    if (at_ >= text_.size()) return fail("the end of the text where a value belongs");
    const char c = text_[at_];
    if (c == '{') return parse_object(value, depth);
    if (c == '[') return parse_array(value, depth);
    if (c == '"') {
      value.kind = JsonValue::Kind::kString;
      return parse_string(value.text);
    }
    if (c == 't' || c == 'f') {
      value.kind = JsonValue::Kind::kBoolean;
      value.boolean = c == 't';
      return word(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      value.kind = JsonValue::Kind::kNull;
      return word("null");
    }
    return parse_number(value);
  }

  bool parse_object(JsonValue& value, int depth) {
    value.kind = JsonValue::Kind::kObject;
    ++at_;
    // The empty object is settled before the loop, so a comma must be followed by a member:
    // {"a":1,} fails for want of a name.
    if (take('}')) return true;
    for (;;) {
      skip_blanks();
      if (at_ >= text_.size() || text_[at_] != '"') return fail("a missing member name");
      std::string key;
      if (!parse_string(key)) return false;
      if (!take(':')) return fail("a missing ':'");
      JsonValue member;
      if (!parse_value(member, depth + 1)) return false;
      value.members.push_back(JsonMember{std::move(key), std::move(member)});
      if (take('}')) return true;
      if (!take(',')) return fail("a missing ',' or '}'");
    }
  }

  bool parse_array(JsonValue& value, int depth) {
    value.kind = JsonValue::Kind::kArray;
    ++at_;
    if (take(']')) return true;
    for (;;) {
      JsonValue item;
      if (!parse_value(item, depth + 1)) return false;
      value.items.push_back(std::move(item));
      if (take(']')) return true;
      if (!take(',')) return fail("a missing ',' or ']'");
    }
  }

  bool hex4(unsigned& code) {
    if (at_ + 4 > text_.size()) return fail("a short \\u escape");
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      unsigned digit = 0;
      if (h >= '0' && h <= '9') {
        digit = static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        digit = static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        digit = static_cast<unsigned>(h - 'A' + 10);
      } else {
        return fail("a bad \\u escape");
      }
      code = code * 16 + digit;
    }
    return true;
  }

  // The cursor must be on the opening quote and ends behind the closing one. Bytes from 0x80 up
  // are copied without a check that they are valid UTF-8.
  bool parse_string(std::string& out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= text_.size()) return fail("an unterminated string");
      const char c = text_[at_++];
      if (c == '"') return true;
      // Without the cast, a signed char would make bytes from 0x80 up negative and so take them
      // for control characters.
      if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return fail("an unterminated string");
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xd800 && code < 0xdc00 && text_.substr(at_, 2) == "\\u") {
            at_ += 2;
            unsigned low = 0;
            if (!hex4(low)) return false;
            if (low < 0xdc00 || low >= 0xe000) return fail("a lone surrogate");
            // Each half carries ten bits: d83d and de00 give 0x10000 + (0x3d << 10) + 0x200 =
            // 0x1f600.
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          } else if (code >= 0xd800 && code < 0xe000) {
            return fail("a lone surrogate");
          }
          append_utf8(out, code);
          break;
        }
        default:
          return fail("an unknown escape");
      }
    }
  }

  // The grammar of a JSON number, then its value.
  bool parse_number(JsonValue& value) {
    const std::size_t start = at_;
    const auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ > from;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    // A leading zero ends the integer part, so in 01 the 1 is left over and the caller refuses it.
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return fail("a value that is none");
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!digits()) return fail("a number without digits after its point");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return fail("a number without exponent digits");
    }
    value.kind = JsonValue::Kind::kNumber;
    const char* first = text_.data() + start;
    const std::from_chars_result r = std::from_chars(first, text_.data() + at_, value.number);
    if (r.ec == std::errc::result_out_of_range) {
      value.number = first[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    } else if (r.ec != std::errc()) {
      return fail("a number out of reach");
    }
    return true;
  }

  // Only a view: the text must outlive the reader, while the parsed values own copies of their
  // strings.
  std::string_view text_;
  std::size_t at_ = 0;
  std::string problem_;
};

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // The unsigned value is needed for the range tests below and as the index into the glyph
    // table.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          append_escape(out, c);
        } else if (c >= 0x80) {
          append_escape(out, kScreenGlyphs[c]);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Nine digits make 0.1f come out as 0.100000001. The longest result, with sign, point and
// exponent, fits well within the buffer.
std::string json_real(float value) {
  if (!std::isfinite(value)) return "null";
  char buffer[32];
  // to_chars is the same in every locale, which printf is not.
  const std::to_chars_result r = std::to_chars(
      buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::general, 9);
  // to_chars writes no terminating zero, so the length comes from r.ptr.
  return std::string(buffer, r.ptr);
}

// A linear search. The pointer leads into members and is good only while that vector is unchanged;
// a value that is no object has no members and gives nullptr.
const JsonValue* JsonValue::find(std::string_view key) const {
  for (const auto& [name, value] : members)
    if (name == key) return &value;
  return nullptr;
}

bool parse_json(std::string_view text, JsonValue& value, std::string& problem) {
  Reader reader(text);
  // Clears what an earlier parse left, since the reader appends. After a failure the value may
  // hold the part read so far.
  value = JsonValue{};
  if (reader.document(value)) return true;
  problem = reader.problem();
  return false;
}

}  // namespace veskal
