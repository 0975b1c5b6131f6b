// The key decoder on any byte stream: every step takes at least one byte
// and no more than there are, and the keys do not depend on how the bytes
// arrive (all at once, or one by one with the decoder told that more may
// follow).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/key_decoder.h"

namespace {

using veskal::DecodeStep;
using veskal::Key;
using veskal::KeyDecoder;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "key decoder: %s\n", what);
  std::abort();
}

void check_steps(std::string_view bytes, bool more_may_follow) {
  while (!bytes.empty()) {
    const DecodeStep step = veskal::decode_key(bytes, more_may_follow);
    if (step.incomplete) {
      if (!more_may_follow) fail("incomplete although no more bytes follow");
      return;
    }
    if (step.length == 0 || step.length > bytes.size()) fail("a step's length is out of range");
    bytes.remove_prefix(step.length);
  }
}

bool same(const std::vector<Key>& a, const std::vector<Key>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].ch != b[i].ch || a[i].scan != b[i].scan) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const bool fold_crlf = data[0] & 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_steps(bytes, false);
  check_steps(bytes, true);

  KeyDecoder whole(fold_crlf);
  whole.feed(bytes);
  std::vector<Key> at_once;
  while (std::optional<Key> k = whole.next(false)) at_once.push_back(*k);
  if (!whole.empty()) fail("bytes left after the input ended");

  KeyDecoder split(fold_crlf);
  std::vector<Key> one_by_one;
  for (char c : bytes) {
    split.feed(std::string_view(&c, 1));
    while (std::optional<Key> k = split.next(true)) one_by_one.push_back(*k);
  }
  while (std::optional<Key> k = split.next(false)) one_by_one.push_back(*k);
  if (!split.empty()) fail("bytes left after the input ended");
  if (!same(at_once, one_by_one)) fail("the keys depend on how the bytes arrive");
  return 0;
}
