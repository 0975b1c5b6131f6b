// The CGA back-end: 640 x 200 pixels in two colours.
#include "simulation/display.h"

namespace veskal {
DisplayInfo display_info() {
  return kCgaDisplay;
}
}  // namespace veskal
