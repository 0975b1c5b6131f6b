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

// True when the file can be opened for reading.
bool file_readable(const std::string& name);

// Opens a file; on failure returns nullptr with `errnum` set, and tells the
// user of a device error on the console.
std::FILE* open_file(Console& console, const std::string& name, const char* mode, int& errnum);

// Creates `name` as a new empty file (0666 less the umask), never through a
// symbolic link; false with `errnum` set otherwise: EEXIST when the name is
// taken, by a dangling link too. Two processes never both create one name.
bool create_new_file(const std::string& name, int& errnum);

// Opens a file for writing that this process alone writes while it runs,
// emptied: `name`, or when another running process holds that one, the first
// free of NAME-2.EXT, NAME-3.EXT, ... up to NAME-99.EXT (`taken` receives the
// name). The hold is an advisory lock that ends with the file's last
// descriptor, so a file held by no one is taken again. A symbolic link with
// the name is replaced by a file, not followed. On failure returns nullptr
// with `errnum` set (EWOULDBLOCK when every name is held) and tells the user
// of a device error on the console.
std::FILE* open_own_file(Console& console, const std::string& name, std::string& taken,
                         int& errnum);

// A file written beside the one it replaces, so that the old file stays
// whole until the new one is: write to file(), then commit(). The new file
// has no name while it is written where the system allows it (otherwise a
// temporary name, NAME.XXXXXX); without a successful commit it is removed.
// It has the mode of the file it replaces and, where the user may give it,
// its group; a new name gets 0666 less the umask. Being a new file, it is
// not one of the old file's hard links.
// A device or a pipe with the final name is written to as it is; a symbolic
// link with the final name is replaced, not followed.
class ReplacementFile {
 public:
  // How sure the commit makes of the new file: on the device itself (it
  // survives a power cut), or with the system (it survives the process).
  enum class Keep { kOnDevice, kWithSystem };
  // Creates the new file in the directory of `name`; file() is nullptr on
  // failure, with `errnum` set (a device error is shown on the console).
  ReplacementFile(Console& console, const std::string& name, int& errnum,
                  Keep keep = Keep::kOnDevice);
  // The same without a word to the user: its failures are in the results only.
  explicit ReplacementFile(const std::string& name, int& errnum, Keep keep = Keep::kOnDevice);
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  std::FILE* file() const { return file_; }
  // Flushes the new file (to its device with Keep::kOnDevice) and closes
  // it (0 on success, else the errno value); after this file() is nullptr.
  int finish();
  // finish(), then puts the new file in place of the old; when `backup` is
  // not empty the old file is first kept under that name. Returns 0 or the
  // errno value of the failure (the old file then stays as it was).
  int commit(const std::string& backup = {});
  // The old file was kept under the backup name by commit().
  bool backup_kept() const { return backup_kept_; }

 private:
  ReplacementFile(Console* console, const std::string& name, int& errnum, Keep keep);
  // Links the finished unnamed file to a temporary name beside the old file.
  int name_unnamed_file();
  // The device-error notice, where there is a console to tell it on.
  void tell(int errnum) const;

  Console* console_;  // nullptr: failures are not told
  std::string name_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  Keep keep_;
  bool unnamed_ = false;         // the new file has no name until commit() gives it one
  int unnamed_descriptor_ = -1;  // holds the finished unnamed file until then
  bool in_place_ = false;        // a device or a pipe, written to under its own name
  int finish_status_ = -1;       // -1: not finished yet
  bool committed_ = false;
  bool backup_kept_ = false;
};

// From now on a failing device makes the file operation fail instead of
// ending the process: a write beyond the file-size limit or into a closed
// pipe returns an error (SIGXFSZ and SIGPIPE are ignored).
void install_error_handler();
// Puts the previous handlers and the floating-point environment back.
void remove_error_handler();

// After a failed read, write or close: the device-error notice when it applies.
void note_file_failure(Console& console, int errnum);

}  // namespace veskal
