// Turns the bytes a terminal (or a scripted input stream) sends into keys:
// characters, and the scan codes of the function, cursor and editing keys
// for the escape sequences of xterm, the VT family and the Linux console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace veskal {

// One step of decoding: the key at the front of `bytes`, or the news that
// the bytes could still be the start of a longer escape sequence.
struct DecodeStep {
  bool incomplete = false;  // more bytes are needed before a key can be told
  Key key;
  std::size_t length = 0;  // bytes the key took
};

// Decodes the key at the front of `bytes` (not empty). With `more_may_follow`
// false no further bytes will come for it (the input ended, or a terminal
// sent nothing more within its escape timeout): a lone ESC is then the key 27
// and a cut-off sequence an unknown extended key.
DecodeStep decode_key(std::string_view bytes, bool more_may_follow);

// A byte queue with decoding state: bytes go in as they arrive, keys come out.
// A line feed that follows a carriage return at once belongs to it ("\r\n"
// is one Enter).
class KeyDecoder {
 public:
  // `fold_crlf` false: a line feed is always an Enter of its own (a terminal
  // in raw mode sends "\r" for Enter and "\n" only for Ctrl-J).
  explicit KeyDecoder(bool fold_crlf = true) : fold_crlf_(fold_crlf) {}
  void feed(std::string_view bytes) { pending_.append(bytes); }
  // The next key, or nothing if no byte is pending or the pending bytes are
  // an incomplete sequence (and `more_may_follow`).
  std::optional<Key> next(bool more_may_follow);
  bool empty() const { return pending_.size() == start_; }
  // Forget every pending byte (keys typed ahead).
  void clear();
  // Whether "\r\n" is one Enter from here on (pasted text is folded so).
  void set_fold_crlf(bool fold) {
    fold_crlf_ = fold;
    if (!fold) after_cr_ = false;
  }

 private:
  std::string pending_;
  std::size_t start_ = 0;
  bool fold_crlf_;
  bool after_cr_ = false;
};

}  // namespace veskal
