// What the DYNAMIC compiler records for the run driver beside the compiled
// code, the simulation layer's own: the workspace holds it as an opaque
// LayerState, made at its first use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/workspace.h"

namespace veskal {

// The lists of REAL slot numbers used at every communication point,
// each ended by a 0, and where their statements' operands stand in the
// program text (0 = no such statement).
enum class DisplayKind : int16_t { kType = -1, kTime = 0, kXY = 1 };
struct SegmentLists {
  std::array<int16_t, 5> display{};  // dispt, dispxy or type: 4 slots and the 0
  DisplayKind display_kind = DisplayKind::kTime;
  int display_position = 0;
  std::array<int16_t, 21> stash{};  // 20 slots and the 0
  int stash_position = 0;
  std::array<int16_t, 21> recover{};
  int recover_position = 0;
  bool sample_seen = false;
  bool no_stash = true;  // cleared by `drun*` and `drunr*`
};

struct SegmentListsState final : LayerState {
  SegmentLists lists;
  void symbols_reset() override { lists = SegmentLists{}; }
};

inline SegmentLists& segment_lists(Workspace& ws) {
  if (!ws.segment_lists) ws.segment_lists = std::make_unique<SegmentListsState>();
  return static_cast<SegmentListsState&>(*ws.segment_lists).lists;
}

// Before the first compilation there are no lists.
inline constexpr SegmentLists kNoSegmentLists{};
inline const SegmentLists& segment_lists(const Workspace& ws) {
  return ws.segment_lists ? static_cast<const SegmentListsState&>(*ws.segment_lists).lists
                          : kNoSegmentLists;
}

}  // namespace veskal
