// veskal-ega: the system with the EGA display.
#include "app/program_main.h"
#include "simulation/display.h"

int main(int argc, char** argv) {
  return veskal::program_main(argc, argv, veskal::display_info());
}
