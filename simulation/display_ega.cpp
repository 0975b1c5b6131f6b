// The EGA back-end: 640 x 350 pixels in sixteen colours.
#include "simulation/display.h"

namespace veskal {
DisplayInfo display_info() {
  return {"EGA", 640, 350, 16};
}
}  // namespace veskal
