#include "app/program_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/graphics_view.h"
#include "platform/host_console.h"
#include "platform/live_view.h"
#include "platform/terminal_console.h"
#include "session/session.h"
#include "simulation/graph_screen.h"

namespace veskal {

int program_main(int argc, char** argv, const DisplayInfo& display) {
  prepare_process();
  const char* program = display.colours > 2 ? "veskal-ega" : "veskal";
  std::string argument;
  bool bail = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(
          "Usage: %s [--bail] [N]\n"
          "Interactive simulation of continuous dynamic systems (%s display).\n\n"
          "  N          start-up argument: 1 reads DOVIZO.LST as typed input;\n"
          "             without it the program asks with \"PARA: \"\n"
          "  --bail     end the session at the first error, after the exit\n"
          "             listing, with exit status 3\n"
          "  --help     show this text and exit\n"
          "  --version  show the version and exit\n\n"
          "Files are read and written in the current directory; NOTES.JRN is\n"
          "the journal of the session, DOVIZO.LST holds the program at exit.\n"
          "When standard input is not a terminal, the exit status is 3 if an\n"
          "error was reported. In a session, help shows the index of the help\n"
          "pages; the manual page is veskal(1).\n",
          program, display.name);
      return 0;
    }
    if (std::strcmp(argv[i], "--bail") == 0) {
      bail = true;
      continue;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s (%s display)\n", program, VESKAL_VERSION, display.name);
      return 0;
    }
    // A word that looks like an option but is none (`--bial`, `-x`) is a
    // typing mistake, not the start-up argument 0; numbers such as -1 are
    // start-up arguments.
    if (argv[i][0] == '-' && argv[i][1] != '\0' && (argv[i][1] < '0' || argv[i][1] > '9')) {
      std::fprintf(stderr, "%s: unknown option '%s' (%s --help lists the options)\n", program,
                   argv[i], program);
      return 2;
    }
    argument = argv[i];
  }
  std::string problem;
  std::unique_ptr<Console> console = make_host_console(problem);
  if (!console) {
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    return 1;
  }
  std::unique_ptr<SystemServices> system = make_host_system(*console);
  auto ws = std::make_unique<Workspace>(*console, *system);
  // Keys typed by hand are edited and kept; a script's are taken as they come.
  ws->terminal_input = dynamic_cast<TerminalConsole*>(console.get()) != nullptr;
  ws->end_at_error = bail;
  // VESKAL_ENGINE=portable runs the compiled segment on the portable engine
  // where the machine-code engine would run it.
  const char* engine = std::getenv("VESKAL_ENGINE");
  ws->native_engine = engine == nullptr || std::strcmp(engine, "portable") != 0;
  // The graph screen of this program's display; the view shows it live (in
  // a window, on the terminal, or nowhere) and goes before the console.
  std::unique_ptr<GraphicsView> view = make_graphics_view(*console);
  auto screen = std::make_unique<GraphScreen>(display, *view);
  screen->attach(*ws);
  int startup_argument = 0;
  try {
    startup_argument = argument.empty() ? ask_startup_argument(*ws) : std::atoi(argument.c_str());
  } catch (const SessionEnd& end) {
    console->flush();
    return end.status;
  }
  initialise(*ws, startup_argument);
  const int status = main_loop(*ws);
  if (standard_output_failed())
    std::fprintf(stderr, "%s: standard output cannot be written; the session has ended\n", program);
  return status;
}

}  // namespace veskal
