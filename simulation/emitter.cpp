/*
 * Builds the compiled segment as a row of records in the workspace, charging the bytes of each
 * operation and tracking how many values are on the register stack. The public calls go through
 * append, which checks the limits, picks the size and ends the segment anew; they then fill in the
 * slot or array fields. Construction discards the previous segment, and finish adds the closing
 * record.
 */
#include "simulation/emitter.h"

#include "core/error.h"
#include "simulation/engines.h"

namespace veskal {

namespace {
// The register stack holds 6 values; the depth counter starts at -5.
constexpr int kFirstDepth = -5;
}  // namespace

// The machine code of the previous segment goes with it.
Emitter::Emitter(Workspace& ws) : ws_(ws), depth_(kFirstDepth) {
  ws_.native_code.reset();
  ws_.code[0] = CodeRecord{};
  forget_portable_form(ws_);
}

CodeRecord& Emitter::append(Op op) {
  // One record stays free for the end record written behind each new one. The closing kEnd passes
  // this test too, so finish can also be refused.
  if (bytes_ >= kEmitLimit || records_ >= kCodeRecords - 1) raise(kDynamicTooLarge);
  const OpInfo& info = op_info(op);
  int size = info.bytes;
  if (info.stack > 0) {
    ++depth_;
    // Counting from -5, the sixth value brings the depth to 1 and still fits; the seventh makes it
    // 2 and takes the longer form. Going back from 2 to 1 is charged as a refill below.
    if (depth_ > 1) size = info.spill_bytes;
    if (depth_ - kFirstDepth > kOperandStackDepth) raise(kOperatorStackOverflow);
  } else if (info.stack < 0) {
    --depth_;
    if (depth_ > 0) size = info.spill_bytes;
  }
  forget_portable_form(ws_);  // the code changes under it
  CodeRecord& r = ws_.code[static_cast<std::size_t>(records_++)];
  r = CodeRecord{};
  r.op = static_cast<uint8_t>(op);
  r.bytes = static_cast<uint8_t>(size);
  bytes_ += size;
  ws_.code[static_cast<std::size_t>(records_)] = CodeRecord{};  // the segment always ends
  return r;
}

void Emitter::op(Op op) {
  append(op);
}

void Emitter::load(int slot) {
  append(Op::kLoad).slot = static_cast<int16_t>(slot);
}

void Emitter::store_pop(int slot) {
  append(Op::kStorePop).slot = static_cast<int16_t>(slot);
}

void Emitter::slot_item(int slot) {
  append(Op::kSlotItem).slot = static_cast<int16_t>(slot);
}

// The run-time words start as the bytes 01 01 01 01.
void Emitter::array_item(int count, int first_slot) {
  CodeRecord& r = append(Op::kArrayItem);
  r.slot = static_cast<int16_t>(first_slot);
  r.count = static_cast<int16_t>(count);
  r.word0 = 0x0101;
  r.word1 = 0x0101;
}

int Emitter::finish() {
  append(Op::kEnd);
  return bytes_;
}

std::string dump_segment(const Workspace& ws) {
  std::string out;
  int offset = 0;
  for (const CodeRecord& r : ws.code) {
    const Op op = static_cast<Op>(r.op);
    out += std::to_string(offset) + " " + std::to_string(r.bytes) + " ";
    out += op_info(op).name;
    if (op == Op::kLoad || op == Op::kStorePop || op == Op::kSlotItem)
      out += " " + std::to_string(r.slot);
    else if (op == Op::kArrayItem)
      out += " " + std::to_string(r.slot) + "[" + std::to_string(r.count) + "]";
    out += "\n";
    offset += r.bytes;
    // Records behind the first end may be left from a longer segment, so the listing stops here.
    if (op == Op::kEnd) break;
  }
  return out;
}

}  // namespace veskal
