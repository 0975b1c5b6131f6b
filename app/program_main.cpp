/*
 * Reads the whole command line first, then goes one of two ways: a file conversion that needs no
 * console, or an interactive session. Options gathered in the loop are checked against each other
 * only after it, so their order does not matter. The session path builds console, system services,
 * workspace, view and graph screen in that order, because the later objects are made from the
 * earlier ones. Whatever path is taken, the result comes back as the exit status for main.
 */
#include "app/program_main.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/result_export.h"
#include "platform/graphics_view.h"
#include "platform/host_console.h"
#include "platform/live_view.h"
#include "platform/terminal_console.h"
#include "session/session.h"
#include "simulation/graph_screen.h"

namespace veskal {

namespace {

// Both lines of the text take the program name, so a caller must pass it twice.
constexpr const char* kUsage =
    "Usage: %s [--bail] [N]\n"
    "       %s --export FILE [--csv | --tsv | --npy] [--columns N | --names a,b,c] [-o OUT]\n";
// More columns than this no record of the system has.
constexpr int kMostColumns = 1000000;

// A command line the program does not understand: the problem and the
// usage on standard error, exit status 2.
int usage_error(const char* program, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
  std::fprintf(stderr, kUsage, program, program);
  std::fprintf(stderr, "(%s --help tells more)\n", program);
  return 2;
}

// The names of --names a,b,c; false for an empty one.
bool split_names(const std::string& list, std::vector<std::string>& names) {
  // `from` is the start of the name being cut. For "a,bc" the comma at 1 gives "a", from becomes
  // 2, no further comma is found and the rest, "bc", is the last name.
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = list.find(',', from);
    names.push_back(
        list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    // This also catches an empty list, a doubled comma and a trailing one: "a," leaves from at 2,
    // the end of the text, where substr gives an empty name. On false, `names` keeps what was
    // pushed so far, the empty name included.
    if (names.back().empty()) return false;
    if (comma == std::string::npos) return true;
    from = comma + 1;
  }
}

// `veskal --export ...`: the conversion alone, no session.
int export_main(const char* program, const ExportRequest& request) {
  const ExportResult result = export_records(request);
  if (result.status != 0) {
    // Status 2 means the request itself was refused, so the message is shown with the usage as for
    // a bad command line. Other failures show the message alone and pass their status on.
    if (result.status == 2) return usage_error(program, result.message);
    std::fprintf(stderr, "%s: %s\n", program, result.message.c_str());
    return result.status;
  }
  // The success message goes to standard error too, because with `-o -` standard output carries
  // the converted data.
  std::fprintf(stderr, "%s: %s\n", program, result.message.c_str());
  return 0;
}

}  // namespace

int program_main(int argc, char** argv, const DisplayInfo& display) {
  prepare_process();
  const char* program = display.colours > 2 ? "veskal-ega" : "veskal";
  std::string argument;
  bool bail = false;
  // Holds a value once --export has been read; that alone decides between conversion and session
  // after the loop.
  std::optional<ExportRequest> exporting;
  std::optional<ExportFormat> format;
  std::string export_option;  // the first option of --export seen without --export
  // 0 stands for "not given", which works because an accepted --columns is at least 1.
  int columns = 0;
  std::vector<std::string> names;
  std::string output;
  bool output_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // The options of the export that take a value.
    if (option == "--export" || option == "--columns" || option == "--names" || option == "-o") {
      // The next word is taken as the value whatever it looks like: `--export --csv` names a file
      // called "--csv".
      if (i + 1 >= argc) return usage_error(program, option + " needs a value");
      const std::string value = argv[++i];
      if (option == "--export") {
        if (exporting) return usage_error(program, "--export names one file");
        if (value.empty()) return usage_error(program, "--export needs a file name");
        exporting.emplace();
        exporting->input = value;
      } else if (option == "--columns") {
        if (columns != 0) return usage_error(program, "--columns is given twice");
        // from_chars stops at the first character that is no digit, so the end test refuses "12x";
        // an empty value or one too large for int is refused through ec, and "-3" parses but fails
        // the range test.
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), columns);
        if (ec != std::errc() || end != value.data() + value.size() || columns < 1 ||
            columns > kMostColumns)
          return usage_error(program, "--columns wants a whole number from 1 to " +
                                          std::to_string(kMostColumns) + ", not '" + value + "'");
      } else if (option == "--names") {
        // A successful split leaves at least one name, so a non-empty list shows that the option
        // was seen before.
        if (!names.empty()) return usage_error(program, "--names is given twice");
        if (!split_names(value, names))
          return usage_error(program,
                             "--names wants names separated by commas, not '" + value + "'");
      } else {
        if (output_given) return usage_error(program, "-o is given twice");
        if (value.empty()) return usage_error(program, "-o needs a file name");
        output = value;
        output_given = true;
      }
      // Only remembered here, not refused, since --export may still follow.
      if (option != "--export" && export_option.empty()) export_option = option;
      continue;
    }
    if (option == "--csv" || option == "--tsv" || option == "--npy") {
      const ExportFormat f = option == "--csv"   ? ExportFormat::kCsv
                             : option == "--tsv" ? ExportFormat::kTsv
                                                 : ExportFormat::kNpy;
      // Repeating the same format is accepted; only two different ones clash.
      if (format && *format != f) return usage_error(program, "one of --csv, --tsv and --npy");
      format = f;
      if (export_option.empty()) export_option = option;
      continue;
    }
    // Acts as soon as it is reached: a mistake earlier on the line is reported instead, and later
    // words are not looked at.
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(
          "Usage: %s [--bail] [N]\n"
          "       %s --export FILE [--csv | --tsv | --npy] [--columns N | --names a,b,c]\n"
          "              [-o OUT]\n"
          "Interactive simulation of continuous dynamic systems (%s display).\n\n"
          "  N          start-up argument: 1 reads DOVIZO.LST as typed input;\n"
          "             without it the program asks with \"PARA: \"\n"
          "  --bail     end the session at the first error, after the exit\n"
          "             listing, with exit status 3\n"
          "  --help     show this text and exit\n"
          "  --version  show the version and exit\n\n"
          "  --export FILE  convert FILE, float32 records (a stash file such as\n"
          "             DOVIZO.TIM, a data file of print #-n), to CSV (--csv, the\n"
          "             default), TSV (--tsv) or NumPy (--npy), written to FILE.csv,\n"
          "             FILE.tsv or FILE.npy, or to OUT (-o - is standard output\n"
          "             for CSV and TSV); the columns are those FILE.json names,\n"
          "             else --columns N (named c1, c2, ...) or --names a,b,c\n\n"
          "Files are read and written in the current directory; NOTES.JRN is\n"
          "the journal of the session, DOVIZO.LST holds the program at exit.\n"
          "When standard input is not a terminal, the exit status is 3 if an\n"
          "error was reported. In a session, help shows the index of the help\n"
          "pages; the manual page is veskal(1).\n",
          program, program, display.name);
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
    if (argv[i][0] == '-' && argv[i][1] != '\0' && (argv[i][1] < '0' || argv[i][1] > '9'))
      return usage_error(program, "unknown option '" + option + "'");
    argument = argv[i];
  }
  if (exporting) {
    if (bail || !argument.empty())
      return usage_error(program, "--export converts a file and starts no session: no " +
                                      std::string(bail ? "--bail" : "start-up argument") +
                                      " with it");
    // Both options may be given when they agree: --columns 3 with --names a,b,c passes, with
    // --names a,b it does not.
    if (columns != 0 && !names.empty() && static_cast<std::size_t>(columns) != names.size())
      return usage_error(program, "--columns " + std::to_string(columns) + " and --names with " +
                                      std::to_string(names.size()) + " names disagree");
    exporting->format = format.value_or(ExportFormat::kCsv);
    // Tested after the default is filled in, so a bare `-o -` counts as CSV and passes.
    if (output == "-" && exporting->format == ExportFormat::kNpy)
      return usage_error(program, "-o - (standard output) is for --csv and --tsv, not --npy");
    exporting->columns = columns;
    exporting->names = names;
    exporting->output = output;
    return export_main(program, *exporting);
  }
  // Reached only without --export, so an option such as --csv has nothing to apply to; the first
  // one seen is named.
  if (!export_option.empty())
    return usage_error(program, export_option + " is an option of --export");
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
  // Only the exact word "portable" turns the native engine off; an unset variable or any other
  // value leaves it on.
  ws->native_engine = engine == nullptr || std::strcmp(engine, "portable") != 0;
  // The graph screen of this program's display; the view shows it live (in
  // a window, on the terminal, or nowhere) and goes before the console.
  std::unique_ptr<GraphicsView> view = make_graphics_view(*console);
  // Declared last, so it is destroyed first, before the view, workspace and console it works with.
  // It is attached before the start-up question and initialise run.
  auto screen = std::make_unique<GraphScreen>(display, *view);
  screen->attach(*ws);
  int startup_argument = 0;
  try {
    // A word atoi cannot read gives 0. Only the question can throw SessionEnd here, when the
    // session ends before it has begun.
    startup_argument = argument.empty() ? ask_startup_argument(*ws) : std::atoi(argument.c_str());
  } catch (const SessionEnd& end) {
    // initialise and main_loop are skipped on this path, so pending console output is flushed here
    // before returning.
    console->flush();
    return end.status;
  }
  initialise(*ws, startup_argument);
  const int status = main_loop(*ws);
  // Only adds a message; the exit status stays the one main_loop returned.
  if (standard_output_failed())
    std::fprintf(stderr, "%s: standard output cannot be written; the session has ended\n", program);
  return status;
}

}  // namespace veskal
