// The workspace: all state of the interpreter, one instance per session.
// Subsystems receive it by reference; nothing else is global.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/system_services.h"

namespace veskal {

// Program text buffer layout.
inline constexpr int kTextSize = 9001;      // positions 0..9000
inline constexpr int kLineStart = 4;        // the line being entered or executed
inline constexpr int kLineLimit = 180;      // last position of the line area
inline constexpr int kFixedLineFeed = 181;  // line feed in front of the first record
inline constexpr int kProgramStart = 182;   // first program record
inline constexpr int kProgramLimit = 9000;  // the program end may not exceed this
inline constexpr uint8_t kLineFeed = 10;
inline constexpr int kHighestLineNumber = 32767;  // line numbers are 1..32767

inline constexpr int kRealSlots = 2400;
inline constexpr int kIntegerSlots = 300;
inline constexpr int kBuckets = 379;
inline constexpr int kFirstUserReal = 330;
inline constexpr int kResetRealTop = 900;
inline constexpr int kNameLength = 6;

// Text and data channels 0..10.
inline constexpr int kChannelCount = 11;
inline constexpr int kLastChannel = kChannelCount - 1;

// Limits of the compiled DYNAMIC segment.
inline constexpr int kCodeAreaBytes = 16000;
inline constexpr int kMaxStateVariables = 100;

// The system variables: one list gives each its REAL slot and its name. The
// symbol reset creates them in list order in consecutive slots from 305.
// clang-format off
#define VESKAL_SYSTEM_VARIABLES(X) \
  X(kNN,     "NN",     305) \
  X(kCHECKN, "CHECKN", 306) \
  X(kDT,     "DT",     307) \
  X(kTMAX,   "TMAX",   308) \
  X(kT,      "t",      309) \
  X(kERRMAX, "ERRMAX", 310) \
  X(kDTMAX,  "DTMAX",  311) \
  X(kDTMIN,  "DTMIN",  312) \
  X(kERMAX,  "ERMAX",  313) \
  X(kERMIN,  "ERMIN",  314) \
  X(kXCCC,   "XCCC",   315) \
  X(kXDDD,   "XDDD",   316) \
  X(kScale,  "scale",  317) \
  X(kPI,     "PI",     318)
// clang-format on

namespace slot {
#define VESKAL_SYSTEM_SLOT(name, text, index) inline constexpr int name = index;
VESKAL_SYSTEM_VARIABLES(VESKAL_SYSTEM_SLOT)
#undef VESKAL_SYSTEM_SLOT
}  // namespace slot

struct SystemVariable {
  int slot;
  std::string_view name;
};

inline constexpr std::array kSystemVariables = {
#define VESKAL_SYSTEM_ENTRY(name, text, index) SystemVariable{index, text},
    VESKAL_SYSTEM_VARIABLES(VESKAL_SYSTEM_ENTRY)
#undef VESKAL_SYSTEM_ENTRY
};

constexpr bool system_slots_consecutive() {
  for (std::size_t i = 0; i < kSystemVariables.size(); ++i)
    if (kSystemVariables[i].slot != slot::kNN + static_cast<int>(i)) return false;
  return true;
}
static_assert(system_slots_consecutive(),
              "system variables sit in consecutive slots, in list order");
static_assert(slot::kNN == 305 && slot::kPI == 318);

// The heap that holds symbol entries (16 bytes each) and frames (18 bytes).
inline constexpr int kHeapBytes = 262128;  // 16383 entries, or 14562 frames
inline constexpr int kEntryBytes = 16;
inline constexpr int kFrameBytes = 18;
inline constexpr int kMaxEntries = kHeapBytes / kEntryBytes;
inline constexpr int kMaxFrames = kHeapBytes / kFrameBytes;

using Name = std::array<char, kNameLength>;

// Symbol kinds.
namespace kind {
inline constexpr int8_t kFunction = 0, kReal = 1, kInteger = 2, kComplex = 3, kLabel = 5,
                        kProcedureBase = 8, kMacroBase = -100, kRealArray = -1, kIntegerArray = -2,
                        kComplexArray = -3;
}

// What the last lookup's name was followed by: `[` (or a whole-array
// context), `(`, or anything else.
enum class WantedKind : int8_t { kArray = -1, kFunction = 0, kScalar = 1 };

struct SymbolEntry {
  Name name{};
  int8_t kind = 0;
  int16_t value_index = 0;
  SymbolEntry* next = nullptr;        // hash chain
  SymbolEntry* dummy_link = nullptr;  // next dummy argument of a routine
  uint8_t active = 1;
  bool in_use = false;  // pool bookkeeping
};

// What the lookup of the name at one text position found, kept while the
// symbol generation stays the same and the text there still reads the same
// name followed by the same character. `entry` is what the chain walk gave
// (nullptr: nothing); whether it is active is tested again at every use.
struct LookupMemo {
  uint64_t generation = 0;  // 0: nothing kept
  uint64_t text = 0;        // the name and the character after it, in text order
  uint64_t mask = 0;        // the bytes of `text` that count
  SymbolEntry* entry = nullptr;
  Name name{};
  uint8_t length = 0;
  WantedKind wanted = WantedKind::kScalar;
  int16_t hash = 0;
};

// The value of the decimal literal read at one text position, kept while
// the text there (the literal and the character that ended it) reads the
// same: the value depends on nothing else.
struct NumberMemo {
  uint64_t text = 0;  // the literal and the character after it, in text order
  uint64_t mask = 0;  // the bytes of `text` that count; 0: nothing kept
  float value = 0.0f;
  uint8_t length = 0;
};

// Machine code made from the compiled segment by an engine that makes it.
// The engine's own object derives from this one and owns the code's
// mapping, which goes with it: when the segment is compiled again or
// discarded, and with the workspace.
class NativeCode {
 public:
  virtual ~NativeCode() = default;
};

// What the evaluator keeps of the expressions it has read, and their
// machine code: language/kept_expressions.h defines it, and the language
// layer alone reads it.
class KeptExpressions {
 public:
  virtual ~KeptExpressions() = default;
};

// Loop and call frames; the kind is the letter the frame stack has always
// stored.
enum class FrameKind : char { kNone = 0, kFor = 'F', kWhile = 'W', kRepeat = 'R', kCall = 'C' };

struct Frame {
  FrameKind kind = FrameKind::kNone;
  int resume = 0;
  SymbolEntry* entry = nullptr;
  float limit = 0.0f;
  float step = 0.0f;
  int after = 0;
};

enum class ChannelDevice : uint8_t { kNone, kKeyboard, kScreen, kFileIn, kFileOut };

struct TextChannel {
  ChannelDevice device = ChannelDevice::kNone;
  std::FILE* file = nullptr;
  bool connected = false;
  bool end_seen = false;
  int status = 0;
};

struct DataChannel {
  std::FILE* file = nullptr;
  bool writing = false;
  bool connected = false;
  bool end_seen = false;
  int status = 0;
};

inline constexpr int kOperatorStackSize = 128;

// A layer's own state beside the workspace, which that layer alone
// defines: the workspace holds it as an opaque handle and tells it of a
// symbol reset (clear, run, old, new, edit), after which nothing recorded
// before may remain.
class LayerState {
 public:
  virtual ~LayerState() = default;
  virtual void symbols_reset() = 0;
};

// What the integration keeps between two calls: the state in double
// precision (T and X1..Xn; the slots hold their single-precision roundings)
// and the half step of the current step.
struct PreciseState {
  double t = 0.0;
  std::array<double, kMaxStateVariables + 1> x{};  // x[k] for state k, 1..100
  float half_step = 0.0f;
  // The DTMIN the last run put in place of an unset one, so that a rule with
  // a default of its own can tell that value from one the user typed.
  float default_dtmin = 0.0f;
  bool default_dtmin_interpolates = false;  // set by rule 9 or 10
};

// What a rule keeps from one communication interval to the next beyond the
// precise state (the last step's stages for its dense output, a Jacobian and
// its factors). The rules' own object derives from this one.
class RuleMemory {
 public:
  virtual ~RuleMemory() = default;
};

class RunDisplay;

// One piece of the compiled DYNAMIC segment: an operation, or one item of
// the inline operand list that follows a run-time routine's operation. The
// operation codes and their meaning live with the compiler and the engine;
// the workspace only holds the records. `bytes` is what the piece is charged
// against the code area.
struct CodeRecord {
  uint8_t op = 0;     // 0 ends the segment
  uint8_t bytes = 0;  // charged size
  int16_t slot = 0;   // REAL slot (load, store-pop, slot item); first element (array item)
  int16_t count = 0;  // element count (array item)
  int16_t spare = 0;
  int32_t word0 = 0;  // run-time words of a routine's record
  int32_t word1 = 0;
};
// The smallest piece takes 2 bytes, and nothing is emitted once 15 980 are in use.
inline constexpr int kCodeRecords = kCodeAreaBytes / 2 + 2;

// The portable engine's own form of the compiled segment
// (simulation/engine.cpp defines it), made at its first run.
class EngineForm {
 public:
  virtual ~EngineForm() = default;
};

struct Workspace;
// A statement's handler, entered with the text position just after its code.
using StatementHandler = void (*)(Workspace&);
inline constexpr int kStatementCodes = 256;

struct Workspace {
  Workspace(Console& c, SystemServices& s) : console(c), system(s) {}
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  Console& console;
  SystemServices& system;

  // --- program text (line input, dispatcher) ---
  std::array<uint8_t, kTextSize> text{};
  int pos = kLineStart + 1;  // the text position
  int program_end = kProgramStart;
  int dynamic_line = 0;
  // Byte at position p; the line feed outside the buffer, so no scan can leave it.
  uint8_t at(int p) const {
    return (p >= 0 && p < kTextSize) ? text[static_cast<std::size_t>(p)] : kLineFeed;
  }
  uint8_t ch() const { return at(pos); }

  // --- value stores ---
  std::array<int16_t, kIntegerSlots> integer_store{};
  std::array<float, kRealSlots> real_store{};
  int next_real = kFirstUserReal;
  int real_top = kResetRealTop;
  int next_integer = 1;

  // --- symbol table ---
  std::array<SymbolEntry*, kBuckets> symbol_buckets{};
  std::array<SymbolEntry, kMaxEntries> entry_pool{};
  SymbolEntry* free_entries = nullptr;  // linked through `next`
  int entries_in_use = 0;
  int entries_never_used = 0;  // pool entries not yet handed out
  Name name_buffer{' ', ' ', ' ', ' ', ' ', ' '};
  int last_hash = 0;
  WantedKind wanted_kind = WantedKind::kScalar;
  int whole_array_context = 0;
  // Advanced by every change that can alter what a chain walk finds: an
  // entry created or freed, a kind changed, the table reset.
  uint64_t symbol_generation = 1;
  std::array<LookupMemo, kTextSize> lookup_memo{};
  std::array<NumberMemo, kTextSize> number_memo{};
  std::unique_ptr<KeptExpressions> tapes;  // made at the first expression kept
  bool keep_expressions = true;            // false: the evaluator reads every expression itself
  // Whether the reported floating-point flags are known to be clear, so
  // that the kept expressions' machine code may leave out a flag test: bit 0
  // is set by machine code that ended with them clear and cleared by
  // anything that may raise one unseen; bit 1 is set while a statement or
  // an evaluation runs whose arithmetic is not followed. Only 1 counts.
  uint8_t flags_clear = 0;

  // --- frame stack ---
  std::array<Frame, kMaxFrames> frames{};
  int frame_count = 0;

  // --- statements ---
  // The statements sit above the language, which reaches them only through
  // these: the dispatch table (the handler of each statement code) and the
  // program's run loop. prepare_workspace connects them.
  const std::array<StatementHandler, kStatementCodes>* statement_table = nullptr;
  void (*run_loop)(Workspace&) = nullptr;
  // The error reporter, for a statement that reports an error itself and
  // goes on (`input` asking again for a bad typed value).
  void (*report)(Workspace&, int code) = nullptr;

  // --- execution state ---
  int trace_level = 0;
  bool single_step = false;
  bool running = false;
  int resume_position = 0;
  bool resume_in_line = false;  // `go` goes on inside the line, from the `|` there
  int current_line = 0;
  bool in_procedure = false;
  uint8_t condition_result = 0;

  // --- error reporting ---
  bool restart_after_report = true;
  bool command_line_error = false;
  int errors_reported = 0;    // error reports of the session (program stops are none)
  bool end_at_error = false;  // the first error report ends the session

  // --- line input ---
  int last_line = 200;
  int auto_increment = 0;
  int saved_increment = 10;
  bool startup_file = false;
  bool startup_file_cut = false;    // reading of the start-up file ended before its end
  bool reading_other_file = false;  // the file read as typed input is not DOVIZO.LST (`load`)
  int nested_loads = 0;             // `load` and `edit` run from a file read as typed input
  int editor_row = 0;               // where the screen editor was last left
  int editor_column = 0;
  bool reenter_editor = false;
  // Keys typed at a terminal: the line prompt edits the line and keeps the
  // lines entered (oldest first; the newest `history_added` are this
  // session's), and Ctrl-D on an empty line ends the session.
  bool terminal_input = false;
  std::vector<std::string> history;
  int history_added = 0;

  // --- evaluator ---
  std::array<char, kOperatorStackSize> operator_stack{};
  int operator_top = 0;
  int builtin_depth = 0;
  int32_t random_state = 0;

  // --- files and channels ---
  std::array<char, 30> working_file_name{};
  std::array<char, 30> program_name{};
  std::array<TextChannel, kChannelCount> text_channels{};
  std::array<DataChannel, kChannelCount> data_channels{};
  std::FILE* journal = nullptr;
  int listing_channel = 1;
  int last_channel = 0;  // channel number of the last channel statement
  int data_pointer = kProgramStart;

  // --- simulation ---
  PreciseState precise;                     // the integration's own state
  std::unique_ptr<RuleMemory> rule_memory;  // made at the first run of a rule that keeps one
  int display_switch = 1;                   // 1 new frame, 0 no display, -1 the frame on the screen
  RunDisplay* display = nullptr;            // the graph screen; none: plot lists draw nothing
  bool stash_data = false;                  // the last run wrote a stash file
  bool graphics_shown = false;              // a run-time display keeps the graphics screen
  // Called with the graph still on the screen when the screen goes back to
  // text mode (return_to_text_mode), so the display can keep the graph.
  void (*leave_graphics)(Workspace&) = nullptr;
  int code_bytes = 0;                           // bytes of compiled DYNAMIC code
  std::array<CodeRecord, kCodeRecords> code{};  // the compiled segment, ended by op 0
  std::unique_ptr<EngineForm> register_form;    // the portable engine's translation of `code`
  bool native_engine = true;                    // machine code where the machine allows it
  std::unique_ptr<NativeCode> native_code;      // the compiled segment as machine code
  int state_count = 0;                          // state variables of the compiled segment
  std::unique_ptr<LayerState> segment_lists;    // what the compiler recorded for the run driver
  int irule = 1;                                // the integration rule, 0..10
};

// Checked access to the value stores.
// A slot index outside its store never reaches memory: it fails as a
// subscript out of bounds.
[[noreturn]] void slot_out_of_range();
inline float& real_slot(Workspace& ws, int s) {
  if (s < 0 || s >= kRealSlots) slot_out_of_range();
  return ws.real_store[static_cast<std::size_t>(s)];
}
inline int16_t& integer_slot(Workspace& ws, int s) {
  if (s < 0 || s >= kIntegerSlots) slot_out_of_range();
  return ws.integer_store[static_cast<std::size_t>(s)];
}

// Back to the text screen, cleared: a graph on it goes to the display first.
// Empties the operator stack and the built-in call depth (before each command line).
inline void reset_evaluator(Workspace& ws) {
  ws.operator_top = 0;
  ws.builtin_depth = 0;
}

inline void return_to_text_mode(Workspace& ws) {
  if (ws.graphics_shown) {
    ws.graphics_shown = false;
    if (ws.leave_graphics) ws.leave_graphics(ws);
  }
  ws.console.set_text_mode();
}

inline std::string_view name_view(const Name& n) {
  return std::string_view(n.data(), n.size());
}

// Names compare as one 48-bit word: the symbol lookup does this for every
// entry of a chain.
inline bool same_name(const Name& a, const Name& b) {
  uint32_t a4, b4;
  uint16_t a2, b2;
  std::memcpy(&a4, a.data(), 4);
  std::memcpy(&b4, b.data(), 4);
  std::memcpy(&a2, a.data() + 4, 2);
  std::memcpy(&b2, b.data() + 4, 2);
  return a4 == b4 && a2 == b2;
}

}  // namespace veskal
