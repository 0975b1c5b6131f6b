// The REAL slots that the compiler, the compiled segment, the integration
// rules and the run driver share, beside the system variables (slot::).
// Flags are REALs: set while positive, cleared while the sign bit is set.
#pragma once

namespace veskal::sim {

inline constexpr int kFirstState = 1;            // state k in slot k
inline constexpr int kInitialValueOffset = 100;  // its value at the start of the last run
inline constexpr int kDerivativeOffset = 200;    // its derivative
inline constexpr int kSavedDt = 301;
inline constexpr int kSavedStartTime = 302;
inline constexpr int kCommunicationInterval = 319;
inline constexpr int kStateCount = 320;
inline constexpr int kStepStart = 324;
inline constexpr int kOutputPass = 325;
inline constexpr int kFreshStart = 326;
inline constexpr int kNextCommunicationTime = 327;

}  // namespace veskal::sim
