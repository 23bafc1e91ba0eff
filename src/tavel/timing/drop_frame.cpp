/*
 * Turns a true frame count into drop-frame text by adding back the skipped numbers, then letting
 * frames_to_tc format the sum.
 */
#include "tavel/timing/drop_frame.hpp"

namespace tavel::timing {

bool drop_frame(Rate rate) noexcept { return rate.ntsc() && rate.timebase() % DROP_FRAME_STEP == 0; }

std::string frames_to_df_tc(std::int64_t frames, Rate rate) {
  if (!drop_frame(rate)) return frames_to_tc(frames, rate);
  const std::int64_t tb = rate.timebase();
  const std::int64_t dropped = DROP_FRAMES_PER_30 * (tb / DROP_FRAME_STEP);
  const std::int64_t per_minute = tb * 60 - dropped;            // a minute whose first numbers are skipped
  const std::int64_t per_ten_minutes = tb * 600 - 9 * dropped;  // the tenth minute skips none
  const std::int64_t day = per_ten_minutes * 6 * 24;
  const std::int64_t real = ((frames % day) + day) % day;
  const std::int64_t tens = real / per_ten_minutes;
  const std::int64_t rest = real % per_ten_minutes;
  std::int64_t counted = real + 9 * dropped * tens;
  // At 29.97, frame 1800 gives (1800 - 2) / 1798 = 1, so 1802 is formatted as 00:01:00;02; frame
  // 1799 gives 0 and stays 00:00:59;29.
  if (rest > dropped) counted += dropped * ((rest - dropped) / per_minute);
  std::string text = frames_to_tc(counted, rate);
  // Index 8 is the last colon, as the wrapped hours take two digits.
  text[8] = ';';
  return text;
}

}  // namespace tavel::timing
