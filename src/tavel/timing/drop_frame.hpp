// Drop-frame timecode text for the formats that show it (ALE, FCPXML's
// tcFormat): at 29.97 and 59.94 the frame numbers 0 and 1 (0 to 3) of every
// minute but each tenth are skipped, so the text keeps up with the clock.
// Frame counts stay true counts, as tc_to_frames reads drop-frame text.
#pragma once

#include <cstdint>
#include <string>

#include "tavel/timing/timecode.hpp"

namespace tavel::timing {

// Whether timecode at `rate` is counted drop-frame: the NTSC rates whose
// timebase is a multiple of DROP_FRAME_STEP (29.97, 59.94).
bool drop_frame(Rate rate) noexcept;

// Drop-frame HH:MM:SS;FF text of a true frame count; counts past a day or
// below zero wrap around the clock. At a rate that is not drop_frame, the
// non-drop text of frames_to_tc.
std::string frames_to_df_tc(std::int64_t frames, Rate rate);

}  // namespace tavel::timing
