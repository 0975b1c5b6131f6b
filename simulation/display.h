// The run-time display back-end that a program is linked with.
#pragma once

namespace veskal {

struct DisplayInfo {
  const char* name;  // "CGA" or "EGA"
  int width;
  int height;
  int colours;
};

// Provided by the back-end compiled into each program.
DisplayInfo display_info();

}  // namespace veskal
