// The files named after the program: the stash file of a run, the
// description beside it, and the recovery program that `note` writes to
// replay it; and the provenance that the files which leave the system carry.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/workspace.h"

namespace veskal {

// The program name with the three characters after its first `.` replaced
// by `extension` ("TIM", "RCV"); a name without `.` gets `.` and the
// extension.
std::string run_file_name(const Workspace& ws, const char* extension);

// `note` alone: the recovery program of the last stash run (error 92
// without one), then the next version of the program name.
void write_recovery_program(Workspace& ws);

// What the description of a stash file says of its run, taken when the run
// has completed its settings and opens the file.
struct RunDescription {
  std::string stash_name;            // the host name of the stash file
  std::vector<std::string> columns;  // t, then the stash list's items as typed
  std::string program;               // the program name
  std::string started;               // ISO 8601, local time
  int irule = 0;
  float dt = 0, tmax = 0, nn = 0, ermax = 0, ermin = 0, dtmin = 0, dtmax = 0, checkn = 0;
  float start_t = 0;
  bool continuation = false;  // the fresh-start flag was negative at the start
  std::string segment;        // the compiled segment's lines as `list` shows them
};

// How far a run came, for its description.
struct RunProgress {
  // 0: the run reached its end (or its term condition); otherwise the error
  // or stop code it ended with; kRunEndedWithSession when the session ended
  // during the run.
  int code = 0;
  long records = -1;  // -1: not known (a stash file that is a pipe)
  bool have_last_t = false;
  float last_t = 0;  // t of the last record written
};
inline constexpr int kRunEndedWithSession = -1;

RunDescription describe_run(const Workspace& ws, const std::string& stash_name);

// Writes STASH.json beside the stash file that has just taken its place,
// replacing the one of the run before only when whole, and journals the
// two names. A description that cannot be written is journalled as such;
// the run is not failed for it.
void write_run_description(Workspace& ws, const RunDescription& run, const RunProgress& progress);

// The text chunks of a PNG file the session writes: the software, the time
// of writing, the program name and the rule.
std::vector<std::pair<std::string, std::string>> picture_texts(const Workspace& ws);

}  // namespace veskal
