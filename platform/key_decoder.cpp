#include "platform/key_decoder.h"

#include <array>

namespace veskal {

namespace {

// Keys whose sequences end in a letter: ESC [ X, ESC O X, with an optional
// modifier parameter (ESC [ 1 ; 2 X, ESC O 2 X). Shift gives `shifted`.
struct LetterKey {
  char final;
  uint8_t plain;
  uint8_t shifted;
};
constexpr std::array<LetterKey, 12> kLetterKeys{{
    {'A', scan::kUp, scan::kUp},
    {'B', scan::kDown, scan::kDown},
    {'C', scan::kRight, scan::kRight},
    {'D', scan::kLeft, scan::kLeft},
    {'H', scan::kHome, scan::kHome},
    {'F', scan::kEnd, scan::kEnd},
    {'E', scan::kKeypadCentre, scan::kKeypadCentre},
    {'P', scan::kF1, scan::kShiftF1},
    {'Q', scan::kF1 + 1, scan::kShiftF1 + 1},
    {'R', scan::kF1 + 2, scan::kShiftF1 + 2},
    {'S', scan::kF1 + 3, scan::kShiftF1 + 3},
    {'Z', scan::kShiftTab, scan::kShiftTab},
}};

// Keys whose sequences end in '~': ESC [ N ~ and ESC [ N ; 2 ~. The numbers
// 23..34 are what the VT220 family, rxvt and the Linux console send for
// Shift-F1..Shift-F10 (F11 and F12 share 23 and 24 with Shift-F1 and Shift-F2).
struct TildeKey {
  int number;
  uint8_t plain;
  uint8_t shifted;
};
constexpr std::array<TildeKey, 28> kTildeKeys{{
    {1, scan::kHome, scan::kHome},
    {2, scan::kIns, scan::kIns},
    {3, scan::kDel, scan::kDel},
    {4, scan::kEnd, scan::kEnd},
    {5, scan::kPgUp, scan::kPgUp},
    {6, scan::kPgDn, scan::kPgDn},
    {7, scan::kHome, scan::kHome},
    {8, scan::kEnd, scan::kEnd},
    {11, scan::kF1, scan::kShiftF1},
    {12, scan::kF1 + 1, scan::kShiftF1 + 1},
    {13, scan::kF1 + 2, scan::kShiftF1 + 2},
    {14, scan::kF1 + 3, scan::kShiftF1 + 3},
    {15, scan::kF1 + 4, scan::kShiftF1 + 4},
    {17, scan::kF1 + 5, scan::kShiftF1 + 5},
    {18, scan::kF1 + 6, scan::kShiftF1 + 6},
    {19, scan::kF1 + 7, scan::kShiftF1 + 7},
    {20, scan::kF1 + 8, scan::kShiftF1 + 8},
    {21, scan::kF1 + 9, scan::kShiftF1 + 9},
    {23, scan::kShiftF1, scan::kUnknown},
    {24, scan::kShiftF1 + 1, scan::kUnknown},
    {25, scan::kShiftF1 + 2, scan::kUnknown},
    {26, scan::kShiftF1 + 3, scan::kUnknown},
    {28, scan::kShiftF1 + 4, scan::kUnknown},
    {29, scan::kShiftF1 + 5, scan::kUnknown},
    {31, scan::kShiftF1 + 6, scan::kUnknown},
    {32, scan::kShiftF1 + 7, scan::kUnknown},
    {33, scan::kShiftF1 + 8, scan::kUnknown},
    {34, scan::kShiftF1 + 9, scan::kUnknown},
}};

// Sequences longer than this are no key of ours; they are cut off here.
constexpr std::size_t kMaxSequence = 24;

DecodeStep extended(uint8_t code, std::size_t length) {
  return {false, Key{0, code}, length};
}
DecodeStep unknown(std::size_t length) {
  return extended(scan::kUnknown, length);
}

// Parses "N;M;..." into at most three numbers; false for anything else
// (private markers such as '?' or '<', too many parameters).
bool parse_params(std::string_view text, std::array<int, 3>& values, int& count) {
  count = 0;
  values = {0, 0, 0};
  if (text.empty()) return true;
  count = 1;
  for (char c : text) {
    if (c == ';') {
      if (count == 3) return false;
      ++count;
    } else if (c >= '0' && c <= '9') {
      int& v = values[static_cast<std::size_t>(count - 1)];
      if (v < 1000) v = v * 10 + (c - '0');
    } else {
      return false;
    }
  }
  return true;
}

// Modifier 1 (or none) is the plain key, 2 is Shift; others are unknown.
uint8_t apply_modifier(int modifier, uint8_t plain, uint8_t shifted) {
  if (modifier <= 1) return plain;
  if (modifier == 2) return shifted;
  return scan::kUnknown;
}

uint8_t letter_key(char final, const std::array<int, 3>& p, int count) {
  int modifier = 1;
  if (count == 1) {
    modifier = p[0];
  } else if (count == 2) {
    if (p[0] > 1) return scan::kUnknown;
    modifier = p[1];
  } else if (count > 2) {
    return scan::kUnknown;
  }
  for (const LetterKey& k : kLetterKeys) {
    if (k.final != final) continue;
    if (final == 'Z' && count != 0) return scan::kUnknown;
    return apply_modifier(modifier, k.plain, k.shifted);
  }
  return scan::kUnknown;
}

uint8_t tilde_key(const std::array<int, 3>& p, int count) {
  if (count < 1 || count > 2) return scan::kUnknown;
  if (count == 1 && p[0] == 200) return scan::kPasteStart;
  if (count == 1 && p[0] == 201) return scan::kPasteEnd;
  for (const TildeKey& k : kTildeKeys)
    if (k.number == p[0]) return apply_modifier(count == 2 ? p[1] : 1, k.plain, k.shifted);
  return scan::kUnknown;
}

// ESC [ ... or ESC O ...: parameter bytes, intermediate bytes, one final byte.
DecodeStep decode_sequence(std::string_view bytes, bool more_may_follow) {
  // A sequence is cut off at its longest whether its bytes came at once or
  // one by one.
  bytes = bytes.substr(0, kMaxSequence);
  const bool ss3 = bytes[1] == 'O';
  std::size_t i = 2;
  if (!ss3 && bytes.size() > 2 && bytes[2] == '[') {
    // The Linux console's F1..F5: ESC [ [ A .. ESC [ [ E.
    if (bytes.size() < 4) return more_may_follow ? DecodeStep{true, {}, 0} : unknown(3);
    char f = bytes[3];
    if (f >= 'A' && f <= 'E') return extended(static_cast<uint8_t>(scan::kF1 + (f - 'A')), 4);
    return unknown(4);
  }
  while (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3f) ++i;
  const std::size_t params_end = i;
  while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2f) ++i;
  if (i == bytes.size()) {
    if (more_may_follow && i < kMaxSequence) return {true, {}, 0};
    return unknown(i);
  }
  const auto final = static_cast<uint8_t>(bytes[i]);
  if (final < 0x40 || final > 0x7e) return unknown(i);  // broken off by a foreign byte
  const std::size_t length = i + 1;
  std::array<int, 3> p{};
  int count = 0;
  if (params_end != i || !parse_params(bytes.substr(2, params_end - 2), p, count))
    return unknown(length);
  if (final == '~') return extended(ss3 ? scan::kUnknown : tilde_key(p, count), length);
  return extended(letter_key(static_cast<char>(final), p, count), length);
}

}  // namespace

DecodeStep decode_key(std::string_view bytes, bool more_may_follow) {
  const auto b = static_cast<uint8_t>(bytes[0]);
  switch (b) {
    case key::kDelete:
      return {false, Key{key::kBackspace, 0}, 1};  // the terminal's Backspace
    case key::kLineFeed:
    case key::kEnter:
      return {false, Key{key::kEnter, 0}, 1};
    case 0:
      return extended(scan::kCtrlAt, 1);
    case key::kEsc:
      break;
    default:
      return {false, Key{b, 0}, 1};
  }
  if (bytes.size() == 1) {
    if (more_may_follow) return {true, {}, 0};
    return {false, Key{key::kEsc, 0}, 1};
  }
  if (bytes[1] != '[' && bytes[1] != 'O') return {false, Key{key::kEsc, 0}, 1};
  return decode_sequence(bytes, more_may_follow);
}

std::optional<Key> KeyDecoder::next(bool more_may_follow) {
  for (;;) {
    if (empty()) return std::nullopt;
    const char first = pending_[start_];
    if (after_cr_ && first == '\n') {
      after_cr_ = false;
      ++start_;
      continue;
    }
    DecodeStep step = decode_key(std::string_view(pending_).substr(start_), more_may_follow);
    if (step.incomplete) return std::nullopt;
    after_cr_ = fold_crlf_ && first == '\r';
    start_ += step.length;
    if (start_ == pending_.size()) {
      pending_.clear();
      start_ = 0;
    } else if (start_ >= 4096) {
      pending_.erase(0, start_);
      start_ = 0;
    }
    return step.key;
  }
}

void KeyDecoder::clear() {
  pending_.clear();
  start_ = 0;
  after_cr_ = false;
}

}  // namespace veskal
