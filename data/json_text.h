// JSON as the files beside the specified ones carry it: strings and numbers
// written so that any reader takes them back unchanged, and a small reader
// for such a file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veskal {

// `text` in double quotes, escaped: the quote, the backslash and control
// characters, and bytes of the upper half, which are the screen's code page,
// as the \u escape of the character the screen shows. The result is ASCII.
std::string json_string(std::string_view text);

// A REAL with 9 significant digits, which read back as a float32 give the
// same value; NaN and the infinities, which JSON has no numbers for, are null.
std::string json_real(float value);

// A value of a JSON text. Object members keep their order; a key that comes
// twice is found at its first place.
struct JsonMember;

struct JsonValue {
  enum class Kind { kNull, kBoolean, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0.0;
  std::string text;  // a string's value in UTF-8
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;

  // The member `key` of an object, or nullptr.
  const JsonValue* find(std::string_view key) const;
};

// One member of an object. A member of its own type, not a pair, so that
// the value can hold members while its type is still being declared.
struct JsonMember {
  std::string name;
  JsonValue value;
};

// Reads a whole JSON text; false with `problem` saying what and where
// (the byte offset) when it is not one. Nesting deeper than 64 is refused.
bool parse_json(std::string_view text, JsonValue& value, std::string& problem);

}  // namespace veskal
