// veskal: the system with the CGA display.
#include "session/session.h"

int main(int argc, char** argv) {
  return veskal::program_main(argc, argv);
}
