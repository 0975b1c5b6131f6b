// How the platform ends a session: the keyboard's input ended (status 0),
// or a signal or a failed output asks the process to end (status 128 plus
// the signal's number, or the failed output's status). `bye` ends it the
// same way. It unwinds to the session loop, which writes the exit listing
// and ends the process with `status`.
#pragma once

namespace veskal {

struct SessionEnd {
  int status;
};

}  // namespace veskal
