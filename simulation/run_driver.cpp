#include "simulation/run_driver.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "core/error.h"
#include "data/channels.h"
#include "data/number_format.h"
#include "data/program_files.h"
#include "language/evaluator.h"
#include "platform/files.h"
#include "simulation/engines.h"
#include "simulation/integration.h"
#include "simulation/run_display.h"
#include "simulation/run_files.h"
#include "simulation/segment.h"
#include "simulation/segment_lists.h"
#include "simulation/slots.h"

namespace veskal {

namespace {

constexpr int kStashChannel = 10;
constexpr int kRecoverChannel = 9;
// The heading of a run is the display statement's text, at most 29 characters.
constexpr int kHeadingLimit = 29;
// The point whose count is NN - 1 to within this part of an interval is the
// last one, which a dividing step puts on tend.
constexpr double kLastPointTolerance = 1e-3;
// The default DTMIN of the rules that interpolate: so small that the
// resolution of t is what bounds their steps (a run of 1E+6 may need steps
// of 1E-4 at its start).
constexpr float kLeastInterpolatedStep = 1e-30f;

void write_real(Workspace& ws, int channel, float value) {
  if (!data_write(ws, channel, value)) raise(kCannotWrite);
}

// A short record ends the recover data as its end does.
float read_real(Workspace& ws, int channel) {
  float value = 0.0f;
  if (!data_read(ws, channel, value)) raise(kStopRecoverEnd);
  return value;
}

void stash_record(Workspace& ws) {
  write_real(ws, kStashChannel, ws.real_store[slot::kT]);
  for (int16_t s : segment_lists(ws).stash) {
    if (s == 0) break;
    write_real(ws, kStashChannel, ws.real_store[static_cast<std::size_t>(s)]);
  }
}

// Reading the last record always ends in stop code 305.
void recover_record(Workspace& ws) {
  if (data_at_end(ws, kRecoverChannel)) raise(kStopRecoverEnd);
  ws.real_store[slot::kT] = read_real(ws, kRecoverChannel);
  for (int16_t s : segment_lists(ws).recover) {
    if (s == 0) break;
    ws.real_store[static_cast<std::size_t>(s)] = read_real(ws, kRecoverChannel);
    if (data_at_end(ws, kRecoverChannel)) raise(kStopRecoverEnd);
  }
}

void type_line(Workspace& ws) {
  channel_end_line(ws, 1);
  channel_write(ws, 1, format_real(ws.real_store[slot::kT]));
  channel_write(ws, 1, "    ");
  for (int16_t s : segment_lists(ws).display) {
    if (s == 0) break;
    channel_write(ws, 1, format_real(ws.real_store[static_cast<std::size_t>(s)]));
    channel_write(ws, 1, "  ");
  }
}

// The operand text of the display statement as the program stores it.
std::string_view display_heading(const Workspace& ws) {
  const int from = segment_lists(ws).display_position;
  int to = from;
  while (ws.at(to) != '|' && ws.at(to) != kLineFeed) ++to;
  return {reinterpret_cast<const char*>(ws.text.data()) + from,
          static_cast<std::size_t>(to - from)};
}

struct RunFlags {
  bool display = false;
  bool plot = false;
  bool stash = false;
  bool recover = false;
};

// The stash file of a run, on data channel 10. It is written under a new
// name and takes the old file's place when the run ends, however it ends,
// so that a process killed during a run leaves the stash file of the run
// before, never a part of a record. Its description follows it.
class StashFile {
 public:
  explicit StashFile(Workspace& ws) : ws_(ws) {}
  StashFile(const StashFile&) = delete;
  StashFile& operator=(const StashFile&) = delete;
  // Left by the end of the session (no error, no stop on its way).
  ~StashFile() {
    try {
      close(kRunEndedWithSession);
    } catch (...) {
    }
  }

  bool open() const { return file_.has_value(); }
  // Binds channel 10 to a new file for `name`; false when it cannot be made.
  bool create(const std::string& name) {
    int errnum = 0;
    // A stash file can be made again by running the model again: it need
    // not wait for the device at the end of every run.
    file_.emplace(ws_.console, name, errnum, ReplacementFile::Keep::kWithSystem);
    if (!file_->file()) {
      file_.reset();
      return false;
    }
    DataChannel& c = ws_.data_channels[kStashChannel];
    c = DataChannel{};
    c.file = file_->file();
    c.writing = true;
    c.connected = true;
    run_ = describe_run(ws_, name);
    return true;
  }
  // Takes the file from channel 10 and puts it in place of the old one,
  // then its description beside it; false when that failed (the old file
  // and its description then stay). `code` is how the run ended: 0 at its
  // end, else the error or stop code on its way.
  bool close(int code) {
    if (!file_) return true;
    DataChannel& c = ws_.data_channels[kStashChannel];
    if (c.file == file_->file()) c = DataChannel{};
    RunProgress progress;
    progress.code = code;
    const long bytes = std::fflush(file_->file()) == 0 ? std::ftell(file_->file()) : -1;
    const bool ok = file_->commit() == 0;
    file_.reset();
    if (!ok) return false;
    const auto record = static_cast<long>(4 * run_.columns.size());
    if (bytes >= 0) progress.records = bytes / record;
    if (progress.records > 0) read_last_t(progress, (progress.records - 1) * record);
    write_run_description(ws_, run_, progress);
    return true;
  }

 private:
  // t of the record at `offset` of the file now in place.
  void read_last_t(RunProgress& progress, long offset) const {
    std::FILE* in = std::fopen(run_.stash_name.c_str(), "rb");
    if (!in) return;
    unsigned char b[4];
    if (std::fseek(in, offset, SEEK_SET) == 0 && std::fread(b, 1, 4, in) == 4) {
      const uint32_t bits = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
      std::memcpy(&progress.last_t, &bits, sizeof bits);
      progress.have_last_t = true;
    }
    std::fclose(in);
  }

  Workspace& ws_;
  std::optional<ReplacementFile> file_;
  RunDescription run_;
};

// Where the output of a run goes at its end; a failing close is error 95
// unless an error is already on its way. `code` is how the run ended: 0 at
// its end, a stop code that ends it quietly (304, 305), or the error or stop
// on its way.
void close_run(Workspace& ws, const RunFlags& on, StashFile& stash, bool close_recover,
               bool recover_ran_out, int code) {
  const bool failing = code != 0 && code != kStopOffGraph && code != kStopRecoverEnd;
  bool ok = stash.close(code);
  if (on.recover && close_recover) ok = close_data_channel(ws, kRecoverChannel) && ok;
  if (on.display) {
    if (on.plot) {
      if (ws.display) ws.display->end_run(ws);
    } else {
      channel_end_line(ws, 1);
      ws.console.end_line();
    }
  }
  if (recover_ran_out) {
    ws.console.write("Warning: END OF FILE on recover -    ");
    ws.console.end_line();
  }
  if (!ok && !failing) raise(kCannotDisconnect);
}

bool is_plot_list(const Workspace& ws) {
  return segment_lists(ws).display_kind != DisplayKind::kType;
}

// Checks and completes NN, DT and the step control; prepares the precise
// state of a fresh start. Returns the number of intervals TMAX is divided
// into: NN - 1 before NN is cut to the steps there are room for.
double prepare_run(Workspace& ws) {
  float* s = ws.real_store.data();
  if (s[slot::kTMAX] <= 0.0f) raise(kSpecifyTmax);
  if (s[slot::kNN] <= 1.0f) s[slot::kNN] = 251.0f;
  s[sim::kCommunicationInterval] = s[slot::kTMAX] / (s[slot::kNN] - 1.0f);
  const double intervals = static_cast<double>(s[slot::kNN]) - 1.0;
  dense::prepare(ws, s[sim::kFreshStart] > 0.0f);
  if (ws.irule == 0) return intervals;
  const float interval = s[sim::kCommunicationInterval];
  if (s[slot::kDT] <= 0.0f) s[slot::kDT] = interval / 2.0f;
  // The rules that interpolate take DT as their first step only: the
  // points do not depend on it.
  const bool interpolates = dense::keeps_memory(ws.irule);
  const float most = s[slot::kTMAX] / s[slot::kDT] + 1.0f;
  if (s[slot::kNN] > most && !interpolates) s[slot::kNN] = most;
  s[sim::kSavedDt] = s[slot::kDT];
  const int n = ws.state_count;
  for (int k = 1; k <= n; ++k) s[k + sim::kInitialValueOffset] = s[k];
  if (s[sim::kFreshStart] > 0.0f) {
    ws.precise.t = static_cast<double>(s[slot::kT]);
    for (int k = 1; k <= n; ++k)
      ws.precise.x[static_cast<std::size_t>(k)] = static_cast<double>(s[k]);
    ws.precise.half_step = s[slot::kDT] / 2.0f;
    s[sim::kOutputPass] = 1.0f;
  } else {
    s[sim::kOutputPass] = -1.0f;
  }
  if (ws.irule > 3) {
    // The rules that interpolate may step beyond a point: a DTMAX above
    // the interval stays.
    if (s[slot::kDTMAX] <= 0.0f || (s[slot::kDTMAX] > interval && !interpolates))
      s[slot::kDTMAX] = interval;
    // An unset DTMIN, or the default of the other kind of rule still in
    // place, becomes this kind's default: DT/16 for rules 4, 7 and 8, far
    // less for the rules that interpolate, whose steps range widely.
    float& dtmin = s[slot::kDTMIN];
    PreciseState& p = ws.precise;
    const bool other_default = p.default_dtmin != 0.0f && dtmin == p.default_dtmin &&
                               p.default_dtmin_interpolates != interpolates;
    if (dtmin <= 0.0f || dtmin > s[slot::kDTMAX] || other_default) {
      dtmin = interpolates ? kLeastInterpolatedStep : s[slot::kDT] / 16.0f;
      p.default_dtmin = dtmin;
      p.default_dtmin_interpolates = interpolates;
    }
    if (s[slot::kERMAX] <= 0.0f) s[slot::kERMAX] = 0.001f;
    if (s[slot::kERMIN] <= 0.0f || s[slot::kERMIN] > s[slot::kERMAX])
      s[slot::kERMIN] = s[slot::kERMAX] * 0.01f;
    if (s[slot::kCHECKN] > static_cast<float>(n)) raise(kCheckNTooLarge);
  }
  // A step below the resolution of t would never advance it.
  if (rules::takes_steps(ws.irule) &&
      !rules::advances(ws.precise.t, rules::first_advance(ws.irule, s[slot::kDT])))
    raise(kSpecifyTmax);
  return intervals;
}

// The heading of the listing or the plot, the frame, and the files.
void open_run(Workspace& ws, const RunFlags& on, StashFile& stash) {
  if (on.display) {
    const DisplayKind kind = segment_lists(ws).display_kind;
    if (!on.plot) {
      ws.console.end_line();
      if (ws.text_channels[1].device != ChannelDevice::kScreen) channel_end_line(ws, 1);
      channel_write(ws, 1, "t,   ");
    } else if (ws.display_switch == 1 && ws.display) {
      ws.display->frame(ws, true);
    }
    if (ws.display_switch == 1) {
      const std::string_view heading = display_heading(ws);
      if (static_cast<int>(heading.size()) > kHeadingLimit) raise(kLineTooLong);
      channel_write(ws, 1, heading);
      if (kind == DisplayKind::kTime) {
        ws.console.write(" vs. t");
        if (ws.display) ws.display->header(ws, kind);
      } else if (kind == DisplayKind::kXY) {
        if (ws.display) ws.display->header(ws, kind);
      } else {
        channel_end_line(ws, 1);
      }
    }
    if (ws.display_switch == -1 && on.plot && ws.display) ws.display->frame(ws, false);
  }
  if (on.recover && !ws.data_channels[kRecoverChannel].connected) {
    ws.last_channel = kRecoverChannel;
    raise(kChannelNotConnected);
  }
  if (on.stash) {
    set_working_file_name(ws, run_file_name(ws, "TIM"));
    if (ws.data_channels[kStashChannel].connected) {
      ws.last_channel = kStashChannel;
      raise(kChannelAlreadyConnected);
    }
    if (!stash.create(host_file_name(ws.working_file_name))) raise(kCannotConnect);
    ws.stash_data = true;
  }
}

// The output of one communication point.
void output_point(Workspace& ws, const RunFlags& on) {
  if (on.display) {
    if (on.plot) {
      if (ws.display) ws.display->point(ws);
    } else {
      type_line(ws);
    }
  }
  if (on.stash) stash_record(ws);
}

// The run with `evaluate` as its evaluation of the model, and
// `rk4_interval`, when given, as rule 3's interval.
template <typename Evaluate, typename Rk4Interval = std::nullptr_t>
void run_with(Workspace& ws, Evaluate& evaluate, Rk4Interval rk4_interval = nullptr) {
  float* s = ws.real_store.data();
  const double intervals = prepare_run(ws);
  s[sim::kSavedStartTime] = s[slot::kT];
  const float t0 = s[slot::kT];
  const float interval = s[sim::kCommunicationInterval];
  const float tend = t0 + s[slot::kTMAX];
  s[sim::kNextCommunicationTime] = t0 + interval;
  double count = 1.0;
  // Where a step that divides the interval ends it: on the communication
  // time, t0 + count times the interval, and on tend itself at the last
  // point, which the interval, rounded to single precision, may miss by a
  // rounding of t.
  const auto interval_end = [&] {
    IntervalEnd end;
    if (dense::keeps_memory(ws.irule)) {
      end.point = std::fabs(count - intervals) <= kLastPointTolerance
                      ? static_cast<double>(tend)
                      : static_cast<double>(t0) + count * static_cast<double>(interval);
      end.run_end = static_cast<double>(tend);
      s[sim::kNextCommunicationTime] = static_cast<float>(end.point);
      return end;
    }
    end.steps = rules::dividing_steps(ws.irule, static_cast<double>(interval), s[slot::kDT]);
    if (end.steps == 0) return end;
    end.dt = s[slot::kDT];
    end.point = std::fabs(count - intervals) <= kLastPointTolerance
                    ? static_cast<double>(tend)
                    : static_cast<double>(t0) + count * static_cast<double>(interval);
    s[sim::kNextCommunicationTime] = static_cast<float>(end.point);
    return end;
  };

  RunFlags on;
  on.display = ws.display_switch != 0 && segment_lists(ws).display[0] != 0;
  on.plot = is_plot_list(ws);
  on.stash = segment_lists(ws).stash_position != 0 && segment_lists(ws).no_stash;
  on.recover = segment_lists(ws).recover_position != 0;
  if (!on.stash) ws.stash_data = false;
  StashFile stash(ws);
  try {
    open_run(ws, on, stash);
  } catch (const VeskalError& e) {
    const bool keep_recover = e.code == kLineTooLong || e.code == kChannelNotConnected;
    close_run(ws, on, stash, !keep_recover, false, e.code);
    throw;
  }

  // The evaluations of the rules, and those of the output passes, after
  // which the arithmetic flags are tested, however the evaluation ended: a
  // pending flag is error 3 in place of its end (a term condition met, an
  // error of a routine).
  const auto step_evaluation = [&] { evaluate(); };
  const auto output_evaluation = [&] {
    try {
      evaluate();
    } catch (const VeskalError&) {
      check_fp_flags();
      throw;
    }
    check_fp_flags();
  };
  int stop = 0;  // the stop code the run ended with, if any
  try {
    // A term condition ends the run with the output of the point it met.
    try {
      s[sim::kStepStart] = 1.0f;
      for (;;) {
        if (on.recover) recover_record(ws);
        output_evaluation();
        output_point(ws, on);
        s[sim::kOutputPass] = -1.0f;
        s[sim::kFreshStart] = -1.0f;
        const IntervalEnd end = interval_end();
        if constexpr (!std::is_null_pointer_v<Rk4Interval>) {
          if (ws.irule == 3)
            rk4_interval(end);
          else
            integrate_interval(ws, step_evaluation, end);
        } else {
          integrate_interval(ws, step_evaluation, end);
        }
        count += 1.0;
        s[sim::kNextCommunicationTime] =
            static_cast<float>(static_cast<double>(t0) + count * static_cast<double>(interval));
        s[sim::kOutputPass] = 1.0f;
        if (ws.console.key_waiting()) raise(kStopRunKey);
        if (!(s[slot::kT] - tend < 0.0f)) break;
      }
      if (on.recover) {
        // The end of the recover data is normal at the final point.
        try {
          recover_record(ws);
        } catch (const VeskalError& e) {
          if (e.code != kStopRecoverEnd) throw;
        }
      }
      output_evaluation();
    } catch (const VeskalError& e) {
      if (e.code != kStopTerm) throw;
      // Met in a step: the flags of its evaluations come before its output.
      check_fp_flags();
    }
    output_point(ws, on);
    if (!on.plot && on.display) channel_end_line(ws, 1);
  } catch (const VeskalError& e) {
    // A key ends the run at once; the end of the recover data with its
    // warning; a point off the graph quietly; an error is reported.
    if (e.code < kStopOffGraph) {
      close_run(ws, on, stash, true, false, e.code);
      throw;
    }
    stop = e.code;
  }
  // However the run ends, the flags of the arithmetic since the last test
  // (the steps of a term condition met in a step, of the interval a key or
  // the end of the recover data cut short) are tested now, so that they are
  // reported at the run's line, not at the next expression the program
  // evaluates.
  if (std::fetestexcept(kReportedFlags) != 0) {
    clear_fp_exceptions();
    close_run(ws, on, stash, true, false, kArithmeticOverflow);
    raise(kArithmeticOverflow);
  }
  if (stop == kStopRunKey) {
    close_run(ws, on, stash, true, false, kStopRunKey);
    raise(kStopRunKey);
  }
  close_run(ws, on, stash, true, stop == kStopRecoverEnd, stop);
}

}  // namespace

// The engine is chosen once for the run: the rules call the machine code's
// entry straight, with one SegmentRun kept for the whole run.
void run_simulation(Workspace& ws) {
  if (const NativeEntry entry = native_entry(ws)) {
    SegmentRun run = start_segment(ws);
    auto evaluate = [&run, entry] {
      restart_segment(run);
      end_segment(run, entry(&run));
    };
    if (native_rk4_steps(ws)) {
      auto rk4_interval = [&ws, &run](const IntervalEnd& end) {
        native_rk4_interval(ws, run, end);
      };
      run_with(ws, evaluate, rk4_interval);
    } else {
      run_with(ws, evaluate);
    }
  } else {
    auto evaluate = [&ws] { run_portable_segment(ws); };
    run_with(ws, evaluate);
  }
}

void run_model(Workspace& ws, void (*evaluate)(Workspace&)) {
  auto model = [&ws, evaluate] { evaluate(ws); };
  run_with(ws, model);
}

void reset_run(Workspace& ws) {
  float* s = ws.real_store.data();
  s[slot::kDT] = s[sim::kSavedDt];
  s[slot::kT] = s[sim::kSavedStartTime];
  for (int k = 1; k <= ws.state_count; ++k) s[k] = s[k + sim::kInitialValueOffset];
  s[sim::kFreshStart] = 1.0f;
}

void stmt_drun(Workspace& ws) {
  compile_segment(ws);
  run_simulation(ws);
}

void stmt_drunr(Workspace& ws) {
  // The reset follows the run also when the compilation or the run failed.
  struct ResetAfter {
    Workspace& ws;
    ~ResetAfter() { reset_run(ws); }
  } reset_after{ws};
  compile_segment(ws);
  run_simulation(ws);
}

void stmt_reset(Workspace& ws) {
  reset_run(ws);
}

void stmt_irule(Workspace& ws) {
  irule_statement(ws);
}

}  // namespace veskal
