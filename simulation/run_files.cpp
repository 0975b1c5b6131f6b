/*
 * Builds the texts and files that record a run: a program that replays it, a JSON description
 * beside its stash file, and the text pairs for a picture. A description is made in two stages.
 * describe_run copies the settings while they still hold their starting values, and
 * write_run_description later joins that copy with the RunProgress. The ending and the final t are
 * read from the workspace at the second stage, so it must come before anything else changes the
 * fresh-start flag or t.
 */
#include "simulation/run_files.h"

#include <cerrno>
#include <cstdio>

#include "core/characters.h"
#include "core/error.h"
#include "core/keywords.h"
#include "core/program_record.h"
#include "data/channels.h"
#include "data/json_text.h"
#include "data/number_format.h"
#include "data/program_files.h"
#include "data/program_listing.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "simulation/segment_lists.h"
#include "simulation/slots.h"

namespace veskal {

namespace {

constexpr const char* kSoftware = "VESKAL " VESKAL_VERSION;

std::string two_digits(int n) {
  return std::string(1, static_cast<char>('0' + n / 10 % 10)) + static_cast<char>('0' + n % 10);
}

// ISO 8601 in local time, as the clock of the system services tells it.
std::string iso_time(const DateTime& d) {
  return std::to_string(d.year) + "-" + two_digits(d.month) + "-" + two_digits(d.day) + "T" +
         two_digits(d.hour) + ":" + two_digits(d.minute) + ":" + two_digits(d.second);
}

// The operand text of a list statement as the program stores it.
std::string list_text(const Workspace& ws, int position) {
  std::string text;
  for (int p = position; ws.at(p) != '|' && ws.at(p) != kLineFeed; ++p)
    text.push_back(static_cast<char>(ws.at(p)));
  return text;
}

// The items of a list, split at the commas outside parentheses.
std::vector<std::string> list_items(const std::string& text) {
  std::vector<std::string> items(1);
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // `x,a(1,2),y` gives the items `x`, `a(1,2)` and `y`: at the inner comma depth is 1, so it
    // stays in its item.
    if (c == ',' && depth == 0) {
      items.emplace_back();
    } else {
      items.back() += c;
    }
  }
  return items;
}

// The compiled segment's lines as `list` shows them: from the last DYNAMIC
// line before the stash statement (the record that holds it, for a segment
// started at a line of its own before any DYNAMIC line) to the program end,
// where every segment ends.
std::string segment_listing(const Workspace& ws) {
  const int anchor = segment_lists(ws).stash_position;
  int first = -1;
  int holding = kProgramStart;
  for (const ProgramRecord& r : records(ws)) {
    // Relies on records coming in order of position: the last one passed before this break is the
    // one that holds the stash statement.
    if (r.position > anchor) break;
    holding = r.position;
    // Each later match overwrites the one before, which leaves the nearest DYNAMIC line; only the
    // first statement of a record is looked at.
    if (ws.at(r.statements()) == kw::kDynamic) first = r.position;
  }
  if (first < 0) first = holding;
  std::string text;
  int indent = 0;
  for (const ProgramRecord& r : records(ws, first)) {
    if (r.position >= ws.program_end) break;
    text += listing_line(ws, r.position, true, indent);
    text += '\n';
  }
  return text;
}

// How the run ended, in the words of its description.
std::string ending_of(const Workspace& ws, int code) {
  switch (code) {
    case 0:
      // A term condition met leaves the fresh-start flag positive.
      return ws.real_store[sim::kFreshStart] > 0.0f ? "term" : "completed";
    case kRunEndedWithSession:
      return "session ended";
    case kStopRecoverEnd:
      return "recover data ended";
    case kStopOffGraph:
      return "point off the graph";
    case kStopRunKey:
      // What counts as a key: SIGHUP or SIGTERM, Ctrl-C or SIGINT, or a key.
      if (host_signals::exit_requested()) return "signal";
      if (host_signals::interrupt_pending()) return "interrupt";
      return "key";
    default:
      return "error";
  }
}

// Text for a PNG tEXt chunk, which holds Latin-1: the printable ASCII of
// `text`, with '?' for anything else.
std::string printable_ascii(std::string text) {
  for (char& c : text)
    if (c < ' ' || c > '~') c = '?';
  return text;
}

// `json` must already be JSON text, since only the key is quoted here. The final member needs
// `last`, because JSON allows no comma before the closing brace.
void member(std::string& out, const char* key, const std::string& json, bool last = false) {
  out += "  ";
  out += json_string(key);
  out += ": ";
  out += json;
  out += last ? "\n" : ",\n";
}

std::string description_text(const Workspace& ws, const RunDescription& run,
                             const RunProgress& progress) {
  std::string columns = "[";
  for (std::size_t i = 0; i < run.columns.size(); ++i)
    columns += (i > 0 ? ", " : "") + json_string(run.columns[i]);
  columns += "]";
  const std::string count = std::to_string(run.columns.size());
  const std::string how = ending_of(ws, progress.code);
  // Only a run that reached its end has `stopped` false; one ended by its term condition counts as
  // stopped.
  std::string end = "{\"reason\": " + json_string(how) +
                    ", \"stopped\": " + (how == "completed" ? "false" : "true");
  if (how == "error") end += ", \"error\": " + std::to_string(progress.code);
  // An exit status above 128 is 128 plus the signal number by shell convention: 143 gives signal
  // 15, SIGTERM.
  if (how == "signal" && host_signals::requested_exit_status() > 128)
    end += ", \"signal\": " + std::to_string(host_signals::requested_exit_status() - 128);
  const std::string record_count =
      progress.records >= 0 ? std::to_string(progress.records) : std::string("null");
  end += ", \"records\": " + record_count;
  end += ", \"last_t\": " + (progress.have_last_t ? json_real(progress.last_t) : "null");
  end += ", \"t\": " + json_real(ws.real_store[slot::kT]) + "}";
  const auto real = [](float v) { return json_real(v); };
  // The rule comes from the copy taken at the start, so a setting the run has changed since, such
  // as DT, shows its starting value.
  const std::string rule = "{\"irule\": " + std::to_string(run.irule) +
                           ", \"DT\": " + real(run.dt) + ", \"TMAX\": " + real(run.tmax) +
                           ", \"NN\": " + real(run.nn) + ", \"ERMAX\": " + real(run.ermax) +
                           ", \"ERMIN\": " + real(run.ermin) + ", \"DTMIN\": " + real(run.dtmin) +
                           ", \"DTMAX\": " + real(run.dtmax) + ", \"CHECKN\": " + real(run.checkn) +
                           "}";

  std::string out = "{\n";
  member(out, "file", json_string(run.stash_name));
  member(out, "columns", columns);
  member(out, "record",
         "{\"type\": \"float32\", \"byte_order\": \"little\", \"columns\": " + count +
             ", \"bytes\": " + std::to_string(4 * run.columns.size()) + "}");
  member(out, "records", record_count);
  member(out, "software", json_string(kSoftware));
  member(out, "started", json_string(run.started));
  member(out, "program", json_string(run.program));
  member(out, "rule", rule);
  member(out, "start_t", real(run.start_t));
  member(out, "continuation", run.continuation ? "true" : "false");
  member(out, "dynamic_segment", json_string(run.segment));
  member(out, "end", end, true);
  out += "}\n";
  return out;
}

}  // namespace

std::string run_file_name(const Workspace& ws, const char* extension) {
  std::string name = host_file_name(ws.program_name);
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) return name + "." + extension;
  std::string result = name.substr(0, dot + 1) + extension;
  // Up to three characters after the dot are replaced and the rest kept: `demo.p01x` with TIM
  // gives `demo.TIMx`. The size test keeps substr from throwing when fewer than three follow, as
  // in `demo.p1`.
  if (name.size() > dot + 4) result += name.substr(dot + 4);
  return result;
}

void write_recovery_program(Workspace& ws) {
  // Both checks come before the working file name is changed, so a refused `note` leaves it as it
  // was.
  if (segment_lists(ws).stash_position == 0 || !ws.stash_data) raise(kNoStashList);
  // Must be taken before next_version below, which moves the program name on and would make the
  // recovery program ask for another data file.
  const std::string data_name = run_file_name(ws, "TIM");
  set_working_file_name(ws, run_file_name(ws, "RCV"));
  int errnum = 0;
  // The recovery program of the run before stays whole until this one is.
  ReplacementFile out(ws.console, host_file_name(ws.working_file_name), errnum);
  if (!out.file()) raise(kCannotConnect);
  std::string program = "connect '";
  std::array<char, 30> field;
  field.fill(' ');
  for (std::size_t i = 0; i < data_name.size() && i < field.size(); ++i) field[i] = data_name[i];
  program.append(field.data(), field.size());
  program += "'as input -" + format_integer(9, 14) + "\n";
  const float* s = ws.real_store.data();
  // The saved start t, not the current one, which the run moves: the replay has to begin where the
  // data does.
  program += "t=" + format_real(s[sim::kSavedStartTime], 16) +
             " | TMAX=" + format_real(s[slot::kTMAX], 16) + "\n";
  program += "NN=" + format_real(s[slot::kNN], 16) + "\n";
  program += "drun\nDYNAMIC\nrecover ";
  // The stash operands are copied unchanged as the recover operands, so both statements name the
  // same variables in the same order.
  for (int p = segment_lists(ws).stash_position; ws.at(p) != '|' && ws.at(p) != kLineFeed; ++p)
    program.push_back(static_cast<char>(ws.at(p)));
  program += "\n/-- \n";
  // Cleared first, so that a short write which sets no errno is not reported with a stale one.
  errno = 0;
  if (std::fwrite(program.data(), 1, program.size(), out.file()) != program.size()) {
    note_file_failure(ws.console, errno);
    raise(kCannotWrite);
  }
  if (out.commit() != 0) raise(kCannotWrite);
  // The journal and the version follow the commit: if the file cannot be written, the raise above
  // leaves the program name at its present version.
  if (!journal_line(ws, "STOP ; ------------------------------")) raise(kCannotWrite);
  next_version(ws);
  const std::string name = field_text(ws.program_name);
  channel_write(ws, 1, "PIC = " + name);
  channel_end_line(ws, 1);
  if (!journal_line(ws, "-- PIC = " + name + "--------")) raise(kCannotWrite);
}

// Everything is copied, so nothing later in the run alters the result. Needs a compiled stash
// statement, whose position locates the list.
RunDescription describe_run(const Workspace& ws, const std::string& stash_name) {
  RunDescription run;
  run.stash_name = stash_name;
  run.columns.push_back("t");
  for (std::string& item : list_items(list_text(ws, segment_lists(ws).stash_position)))
    run.columns.push_back(std::move(item));
  run.program = host_file_name(ws.program_name);
  run.started = iso_time(ws.system.now());
  const float* s = ws.real_store.data();
  run.irule = ws.irule;
  run.dt = s[slot::kDT];
  run.tmax = s[slot::kTMAX];
  run.nn = s[slot::kNN];
  run.ermax = s[slot::kERMAX];
  run.ermin = s[slot::kERMIN];
  run.dtmin = s[slot::kDTMIN];
  run.dtmax = s[slot::kDTMAX];
  run.checkn = s[slot::kCHECKN];
  run.start_t = s[slot::kT];
  run.continuation = s[sim::kFreshStart] < 0.0f;
  run.segment = segment_listing(ws);
  return run;
}

void write_run_description(Workspace& ws, const RunDescription& run, const RunProgress& progress) {
  const std::string name = run.stash_name + ".json";
  const std::string text = description_text(ws, run, progress);
  int errnum = 0;
  // Like the stash file, the description can be made again by running again.
  ReplacementFile out(name, errnum, ReplacementFile::Keep::kWithSystem);
  bool written =
      out.file() != nullptr && std::fwrite(text.data(), 1, text.size(), out.file()) == text.size();
  // The commit is reached only after a complete write, so a short text does not take the place of
  // the previous description.
  written = written && out.commit() == 0;
  journal_line(ws, "-- stash " + run.stash_name +
                       (written ? ", description " + name
                                : ", no description: " + name + " cannot be written"));
}

std::vector<std::pair<std::string, std::string>> picture_texts(const Workspace& ws) {
  // Takes the settings as they stand at the time of writing, unlike the description, which uses
  // those from the start of the run.
  const float* s = ws.real_store.data();
  std::string rule = "irule " + std::to_string(ws.irule) + ", DT=" + json_real(s[slot::kDT]) +
                     ", TMAX=" + json_real(s[slot::kTMAX]) + ", NN=" + json_real(s[slot::kNN]);
  return {{"Software", kSoftware},
          {"Creation Time", iso_time(ws.system.now())},
          {"Title", printable_ascii(host_file_name(ws.program_name))},
          {"Comment", rule}};
}

}  // namespace veskal
