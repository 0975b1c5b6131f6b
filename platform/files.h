// Files as the interpreter names them: 30-character fields whose trailing
// blanks are not part of the host's name, and device errors that become a
// failed operation after "CHECK YOUR DEVICE".
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace veskal {

class Console;

// The host file name of a blank-padded field.
std::string host_file_name(std::string_view field);
template <std::size_t N>
std::string host_file_name(const std::array<char, N>& field) {
  return host_file_name(std::string_view(field.data(), N));
}

// True for the errno values of a failing device: an I/O error, a full or
// write-protected medium, a missing device or medium, an exhausted quota.
bool is_device_error(int errnum);

// Opens a file; on failure returns nullptr with `errnum` set, and tells the
// user of a device error on the console.
std::FILE* open_file(Console& console, const std::string& name, const char* mode, int& errnum);

// From now on a failing device makes the file operation fail instead of
// ending the process: a write beyond the file-size limit or into a closed
// pipe returns an error (SIGXFSZ and SIGPIPE are ignored).
void install_error_handler();
// Puts the previous handlers and the floating-point environment back.
void remove_error_handler();

// After a failed read, write or close: the device-error notice when it applies.
void note_file_failure(Console& console, int errnum);

}  // namespace veskal
