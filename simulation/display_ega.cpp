// The EGA back-end: 640 x 350 pixels in sixteen colours.
#include "simulation/display.h"

namespace veskal {
DisplayInfo display_info() {
  return kEgaDisplay;
}
}  // namespace veskal
