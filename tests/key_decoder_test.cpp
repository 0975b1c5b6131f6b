/*
 * Checks how a KeyDecoder turns raw terminal bytes into keys, and how typed UTF-8 becomes screen
 * codes. The table test feeds each byte string whole through decode_all; the later tests split the
 * input over several feed calls and choose between next(true), more may come, and next(false),
 * nothing follows. The decoder and the `carry` string both keep state from one call to the next,
 * so the calls within those tests depend on their order.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/code_page.h"

namespace veskal {
namespace {

// A key written as "c:<code>" for a character or "s:<scan>" for an extended key.
std::string describe(Key k) {
  // The scan code counts only when ch is 0, so Enter gives "c:13" and F1 gives "s:59".
  return k.ch != 0 ? "c:" + std::to_string(k.ch) : "s:" + std::to_string(k.scan);
}

// All keys of `bytes`, the input ending after them.
std::vector<std::string> decode_all(std::string_view bytes, bool fold_crlf = true) {
  KeyDecoder d(fold_crlf);
  d.feed(bytes);
  // Because next(false) says that nothing follows, a sequence cut off by the end comes out as a
  // key instead of holding the loop back: "\x1b[1" gives "s:255".
  std::vector<std::string> keys;
  while (std::optional<Key> k = d.next(false)) keys.push_back(describe(*k));
  return keys;
}

struct Case {
  const char* name;
  // A std::string, not a char pointer, so that a case can hold a zero byte; the literal "\0" would
  // convert to an empty string.
  std::string bytes;
  std::vector<std::string> keys;
};

// F1 to F10 are expected as 59 to 68 and their shifted forms 25 higher, whichever terminal's
// sequence is used: F5 is 63, Shift-F5 is 88. A sequence without a meaning still gives one key,
// 255, so its bytes do not turn up as typed characters.
TEST(KeyDecoder, DecodesTheTableOfSequences) {
  const std::vector<Case> cases = {
      {"plain character", "a", {"c:97"}},
      {"carriage return is Enter", "\r", {"c:13"}},
      {"line feed is Enter", "\n", {"c:13"}},
      {"CR LF is one Enter", "\r\n", {"c:13"}},
      {"two CRs", "\r\r", {"c:13", "c:13"}},
      {"two LFs", "\n\n", {"c:13", "c:13"}},
      {"CR LF LF", "\r\n\n", {"c:13", "c:13"}},
      {"DEL is Backspace", "\x7f", {"c:8"}},
      {"BS is Backspace", "\b", {"c:8"}},
      {"xterm F1", "\x1bOP", {"s:59"}},
      {"xterm F4", "\x1bOS", {"s:62"}},
      {"xterm F5", "\x1b[15~", {"s:63"}},
      {"xterm F6", "\x1b[17~", {"s:64"}},
      {"xterm F10", "\x1b[21~", {"s:68"}},
      {"paste marks", "\x1b[200~a\x1b[201~", {"s:250", "c:97", "s:251"}},
      {"a paste mark with a modifier is none", "\x1b[200;2~", {"s:255"}},
      {"VT F1", "\x1b[11~", {"s:59"}},
      {"VT F4", "\x1b[14~", {"s:62"}},
      {"Linux console F1", "\x1b[[A", {"s:59"}},
      {"Linux console F5", "\x1b[[E", {"s:63"}},
      {"xterm Shift-F1", "\x1b[1;2P", {"s:84"}},
      {"xterm Shift-F4", "\x1b[1;2S", {"s:87"}},
      {"old xterm Shift-F2", "\x1bO2Q", {"s:85"}},
      {"xterm Shift-F5", "\x1b[15;2~", {"s:88"}},
      {"xterm Shift-F10", "\x1b[21;2~", {"s:93"}},
      {"VT Shift-F1", "\x1b[23~", {"s:84"}},
      {"VT Shift-F3", "\x1b[25~", {"s:86"}},
      {"VT Shift-F5", "\x1b[28~", {"s:88"}},
      {"VT Shift-F10", "\x1b[34~", {"s:93"}},
      {"Up", "\x1b[A", {"s:72"}},
      {"Up in application mode", "\x1bOA", {"s:72"}},
      {"Down", "\x1b[B", {"s:80"}},
      {"Right", "\x1b[C", {"s:77"}},
      {"Left", "\x1b[D", {"s:75"}},
      {"Home", "\x1b[H", {"s:71"}},
      {"End", "\x1b[F", {"s:79"}},
      {"Home in application mode", "\x1bOH", {"s:71"}},
      {"VT Home", "\x1b[1~", {"s:71"}},
      {"VT End", "\x1b[4~", {"s:79"}},
      {"rxvt Home", "\x1b[7~", {"s:71"}},
      {"rxvt End", "\x1b[8~", {"s:79"}},
      {"PgUp", "\x1b[5~", {"s:73"}},
      {"PgDn", "\x1b[6~", {"s:81"}},
      {"Ins", "\x1b[2~", {"s:82"}},
      {"Del", "\x1b[3~", {"s:83"}},
      {"Shift-Up is Up", "\x1b[1;2A", {"s:72"}},
      {"Ctrl-Up is unknown", "\x1b[1;5A", {"s:255"}},
      {"Ctrl-F5 is unknown", "\x1b[15;5~", {"s:255"}},
      {"unknown number", "\x1b[99~", {"s:255"}},
      {"private sequence", "\x1b[?1u", {"s:255"}},
      {"Shift-Tab", "\x1b[Z", {"s:15"}},
      {"zero byte", std::string(1, '\0'), {"s:3"}},
      {"lone ESC at the end", "\x1b", {"c:27"}},
      {"ESC then a letter", "\x1bx", {"c:27", "c:120"}},
      {"ESC then a sequence", "\x1b\x1b[A", {"c:27", "s:72"}},
      {"sequence cut off by the end", "\x1b[1", {"s:255"}},
      {"sequence broken by a control byte", "\x1b[1\r", {"s:255", "c:13"}},
      {"keys in a row", "a\x1bOPb\x1b[3~\r\n", {"c:97", "s:59", "c:98", "s:83", "c:13"}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_all(c.bytes), c.keys) << c.name;
}

TEST(KeyDecoder, WaitsForTheRestOfASequence) {
  KeyDecoder d;
  d.feed("\x1b[");
  // An unfinished sequence yields nothing and its bytes stay pending. The three pieces join to
  // "\x1b[15~", which is F5 (63), and the x behind it is a key of its own.
  EXPECT_FALSE(d.next(true).has_value());
  d.feed("1");
  EXPECT_FALSE(d.next(true).has_value());
  d.feed("5~x");
  EXPECT_EQ(describe(*d.next(true)), "s:63");
  EXPECT_EQ(describe(*d.next(true)), "c:120");
  EXPECT_FALSE(d.next(true).has_value());
  EXPECT_TRUE(d.empty());
}

TEST(KeyDecoder, LoneEscapeWhenNothingFollows) {
  KeyDecoder d;
  d.feed("\x1b");
  EXPECT_FALSE(d.next(true).has_value());  // the rest may still come
  // next(true) returns nothing both when it waits and when no input is left; empty() tells the two
  // apart.
  EXPECT_FALSE(d.empty());
  EXPECT_EQ(describe(*d.next(false)), "c:27");  // it did not
  EXPECT_TRUE(d.empty());
}

TEST(KeyDecoder, LineFeedAfterCarriageReturnInALaterChunk) {
  KeyDecoder d;
  d.feed("\r");
  EXPECT_EQ(describe(*d.next(true)), "c:13");
  // The Enter was already delivered for the CR, so the decoder has to remember it across feed
  // calls and drop this line feed; the first key of the chunk is z, 122.
  d.feed("\nz");
  EXPECT_EQ(describe(*d.next(true)), "c:122");
}

TEST(KeyDecoder, WithoutFoldingEveryLineFeedIsAnEnter) {
  EXPECT_EQ(decode_all("\r\n", false), (std::vector<std::string>{"c:13", "c:13"}));
}

TEST(KeyDecoder, ClearDropsPendingBytes) {
  KeyDecoder d;
  d.feed("\x1b[1");
  d.clear();
  EXPECT_TRUE(d.empty());
  // If the pending bytes survived clear(), the q would continue their sequence instead of arriving
  // as 113.
  d.feed("q");
  EXPECT_EQ(describe(*d.next(true)), "c:113");
}

TEST(CodePage, TypedUtf8BecomesScreenCodes) {
  std::string carry;
  // e-acute is 0x82, the light vertical line 0xB3, the euro sign has no code.
  EXPECT_EQ(utf8_to_screen_codes("a\xc3\xa9\xe2\x94\x82\xe2\x82\xac", carry), "a\x82\xb3?");
  EXPECT_EQ(utf8_to_screen_codes("x\xe2\x94", carry), "x");  // cut off: waits
  EXPECT_EQ(carry, "\xe2\x94");
  // The third byte completes E2 94 82 from the carry, the vertical line. The same `carry` must be
  // passed to each call of one stream.
  EXPECT_EQ(utf8_to_screen_codes("\x82", carry), "\xb3");
  // FF cannot start a character and 80 continues none, so each gives its own question mark and the
  // z is kept.
  EXPECT_EQ(utf8_to_screen_codes("\xff\x80z", carry), "??z");  // malformed
  EXPECT_EQ(kScreenGlyphs[0x82], u'\u00e9');
  EXPECT_EQ(kScreenGlyphs[0xdb], u'\u2588');  // the full block
}

}  // namespace
}  // namespace veskal
