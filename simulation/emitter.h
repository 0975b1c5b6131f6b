// The code emitter: appends operations and inline operands to the compiled
// segment in the workspace and charges each against the code area, with the
// longer forms an operation takes when the register stack overflows into
// memory or is refilled from it.
#pragma once

#include <string>

#include "core/workspace.h"
#include "simulation/operations.h"

namespace veskal {

// Nothing more is emitted once this many bytes are in use (error 90).
inline constexpr int kEmitLimit = 15980;
// Values the engine's operand stack holds; a deeper expression is refused
// at compile time (error 42).
inline constexpr int kOperandStackDepth = 256;

class Emitter {
 public:
  // `begin`: an empty segment, the depth counter at -5.
  explicit Emitter(Workspace& ws);

  void op(Op op);  // an operation without a slot of its own
  void load(int slot);
  void store_pop(int slot);
  void slot_item(int slot);
  void array_item(int count, int first_slot);
  // `end`: closes the segment and returns the compiled length.
  int finish();

  int bytes() const { return bytes_; }
  int depth() const { return depth_; }

 private:
  CodeRecord& append(Op op);

  Workspace& ws_;
  int bytes_ = 0;
  int depth_ = -5;
  int records_ = 0;
};

// A listing of the compiled segment, one piece per line: its offset in the
// code area, its size, its name and its slot or array record.
std::string dump_segment(const Workspace& ws);

}  // namespace veskal
