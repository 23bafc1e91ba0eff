#include "tavel/timeline/take_groups.hpp"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <tuple>
#include <utility>

#include "tavel/i18n/messages.hpp"

namespace tavel::timeline {
namespace {

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A camera's letter as the reports show it: upper case.
std::string camera_letter(char c) {
  return std::string(1, c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
}

// The sheet says the two clips are one take.
bool declared(const GroupClip& a, const GroupClip& b) {
  return (!a.sheet_row.empty() && a.sheet_row == b.sheet_row) ||
         (!a.sheet_take.empty() && a.sheet_take == b.sheet_take);
}

// How two clips line up: b's frame minus a's frame at one moment, by
// timecode and by the recorder's sound; the sound's where it has one.
struct PairSync {
  std::optional<std::int64_t> tc{};
  std::optional<std::int64_t> sound{};
  std::optional<std::int64_t> offset() const { return sound ? sound : tc; }
};

PairSync pair_sync(const GroupClip& a, const GroupClip& b) {
  PairSync s;
  if (a.tc && b.tc) s.tc = *a.tc - *b.tc;
  if (!a.wav.empty() && a.wav == b.wav && a.wav_offset && b.wav_offset) s.sound = *a.wav_offset - *b.wav_offset;
  return s;
}

// Frames of a's clip that b's clip, `offset` frames on, also covers.
std::int64_t overlap(const GroupClip& a, const GroupClip& b, std::int64_t offset) {
  const std::int64_t first = std::max<std::int64_t>(0, -offset);
  const std::int64_t end = std::min(a.duration, b.duration - offset);
  return std::max<std::int64_t>(0, end - first);
}

struct Edge {
  std::size_t a = 0;
  std::size_t b = 0;
  std::int64_t offset = 0;  // b frame minus a frame
  std::int64_t frames = 0;  // overlap
  bool declared = false;
};

// The candidate pairs, the sheet's first and the longest overlaps next, and
// the notes on pairs that time does not confirm.
std::vector<Edge> candidate_edges(const std::vector<GroupClip>& clips, std::int64_t second,
                                  std::vector<GroupNote>& notes) {
  std::vector<Edge> edges;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const GroupClip& a = clips[i];
    if (a.camera.empty()) continue;
    for (std::size_t j = i + 1; j < clips.size(); ++j) {
      const GroupClip& b = clips[j];
      if (b.camera.empty() || b.camera == a.camera) continue;
      const bool said = declared(a, b);
      if (a.listed && b.listed && !said) continue;
      const auto offset = pair_sync(a, b).offset();
      // The note goes with the later camera: the angle more likely joined.
      const std::size_t noted = b.camera < a.camera ? i : j;
      const std::string& other = noted == i ? b.clip : a.clip;
      if (!offset) {
        if (said) notes.push_back({noted, i18n::t("mc_note_untimed", {{"other", other}})});
        continue;
      }
      const std::int64_t frames = overlap(a, b, *offset);
      if (frames == 0) {
        if (said) notes.push_back({noted, i18n::t("mc_note_apart", {{"other", other}})});
        continue;
      }
      if (frames < second) {
        notes.push_back({noted, i18n::t(said ? "mc_note_short_kept" : "mc_note_short_apart",
                                        {{"other", other}, {"frames", std::to_string(frames)}})});
        if (!said) continue;
      }
      edges.push_back({i, j, *offset, frames, said});
    }
  }
  std::stable_sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) {
    return std::tuple(!x.declared, -x.frames) < std::tuple(!y.declared, -y.frames);
  });
  return edges;
}

// Clips joined so far: the group of each clip, and each clip's frame at its
// group's moment zero.
struct Joined {
  std::vector<std::size_t> group;
  std::vector<std::int64_t> at;

  explicit Joined(std::size_t n) : group(n), at(n, 0) { std::iota(group.begin(), group.end(), 0); }

  std::vector<std::size_t> members(std::size_t g) const {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < group.size(); ++k) {
      if (group[k] == g) out.push_back(k);
    }
    return out;
  }
};

// A clip of `y` whose camera `x` holds too, or nothing.
std::optional<std::size_t> shared_camera(const std::vector<GroupClip>& clips, const std::vector<std::size_t>& x,
                                         const std::vector<std::size_t>& y) {
  for (const std::size_t i : x) {
    for (const std::size_t j : y) {
      if (clips[i].camera == clips[j].camera) return j;
    }
  }
  return std::nullopt;
}

void join_edges(const std::vector<GroupClip>& clips, const std::vector<Edge>& edges, Joined& joined,
                std::vector<GroupNote>& notes) {
  for (const Edge& e : edges) {
    const std::size_t ga = joined.group[e.a];
    const std::size_t gb = joined.group[e.b];
    if (ga == gb) continue;
    const auto xs = joined.members(ga);
    const auto ys = joined.members(gb);
    if (const auto taken = shared_camera(clips, xs, ys)) {
      // One camera is one angle of a take: the stronger pair came first.
      const std::size_t noted = clips[*taken].camera == clips[e.b].camera ? e.a : e.b;
      const std::size_t other = noted == e.a ? e.b : e.a;
      notes.push_back({noted, i18n::t("mc_note_ambiguous", {{"other", clips[other].clip},
                                                            {"frames", std::to_string(e.frames)},
                                                            {"camera", clips[*taken].camera}})});
      continue;
    }
    // b's frame at a moment is a's frame + offset: b's group shifts to agree.
    const std::int64_t shift = joined.at[e.a] + e.offset - joined.at[e.b];
    for (const std::size_t k : ys) {
      joined.group[k] = ga;
      joined.at[k] += shift;
    }
  }
}

// The take's own camera: a clip the sheet names (its row names the take),
// then a decided board, then camera order.
std::size_t primary_of(const std::vector<GroupClip>& clips, const std::vector<std::size_t>& members) {
  return *std::min_element(members.begin(), members.end(), [&](std::size_t x, std::size_t y) {
    return std::tuple(!clips[x].listed, !clips[x].board_decided, clips[x].camera, x) <
           std::tuple(!clips[y].listed, !clips[y].board_decided, clips[y].camera, y);
  });
}

// The offset of angle `a` to primary `p`: the pair's own where time gives
// one, else the one the joining composed.
std::int64_t angle_offset(const std::vector<GroupClip>& clips, const Joined& joined, std::size_t p,
                          std::size_t a) {
  return pair_sync(clips[p], clips[a]).offset().value_or(joined.at[a] - joined.at[p]);
}

// The take's span in the primary's frames: its own board's, else the first
// decided board of another angle (the clap is one moment for every camera).
std::pair<std::int64_t, std::int64_t> take_span(const std::vector<GroupClip>& clips, const Joined& joined,
                                                std::size_t p, std::vector<std::size_t> others,
                                                std::vector<GroupNote>& notes) {
  const GroupClip& primary = clips[p];
  if (primary.board_decided) return {primary.in_, primary.out};
  std::sort(others.begin(), others.end(),
            [&](std::size_t x, std::size_t y) { return std::tuple(clips[x].camera, x) < std::tuple(clips[y].camera, y); });
  for (const std::size_t a : others) {
    if (!clips[a].board_decided) continue;
    const std::int64_t offset = angle_offset(clips, joined, p, a);
    const std::int64_t in = std::clamp<std::int64_t>(clips[a].in_ - offset, 0, primary.duration);
    const std::int64_t out = std::clamp<std::int64_t>(clips[a].out - offset, 0, primary.duration);
    if (out <= in) continue;
    notes.push_back({p, i18n::t("mc_note_board_from", {{"camera", clips[a].camera}, {"clip", clips[a].clip}})});
    return {in, out};
  }
  return {primary.in_, primary.out};
}

// The angle lined up with the primary, or nothing when it recorded none of
// the primary's take; notes where timecode and sound disagree and where the
// two boards do.
std::optional<GroupAngle> line_up(const std::vector<GroupClip>& clips, const Joined& joined, std::size_t p,
                                  std::size_t a, std::pair<std::int64_t, std::int64_t> span,
                                  std::vector<GroupNote>& notes) {
  const GroupClip& primary = clips[p];
  const GroupClip& angle = clips[a];
  const PairSync sync = pair_sync(primary, angle);
  const std::int64_t offset = angle_offset(clips, joined, p, a);
  const auto [in, end] = span;
  const std::int64_t length = end - in;
  GroupAngle out{a, offset, 0, 0};
  out.head = std::clamp<std::int64_t>(-offset - in, 0, length);
  out.tail = std::clamp<std::int64_t>(end - (angle.duration - offset), 0, length);
  if (out.head + out.tail >= length) {
    notes.push_back({a, i18n::t("mc_note_outside", {{"primary", primary.clip}})});
    return std::nullopt;
  }
  if (sync.tc && sync.sound && std::abs(*sync.tc - *sync.sound) > ANGLE_SYNC_AGREE_FRAMES) {
    notes.push_back({a, i18n::t("mc_note_tc_sound", {{"camera", angle.camera},
                                                     {"primary", primary.clip},
                                                     {"tc", std::to_string(*sync.tc)},
                                                     {"sound", std::to_string(*sync.sound)},
                                                     {"diff", std::to_string(*sync.sound - *sync.tc)}})});
  }
  if (angle.board_decided && primary.board_decided) {
    const std::int64_t in_diff = angle.in_ - offset - in;
    const std::int64_t out_diff = angle.out - offset - end;
    const std::int64_t worst = std::abs(in_diff) >= std::abs(out_diff) ? in_diff : out_diff;
    if (std::abs(worst) > ANGLE_BOARD_AGREE_FRAMES) {
      notes.push_back({a, i18n::t("mc_note_boards", {{"camera", angle.camera},
                                                     {"primary", primary.clip},
                                                     {"diff", std::to_string(worst)}})});
    }
  }
  return out;
}

}  // namespace

std::string camera_from_name(std::string_view clip) {
  const auto slash = clip.rfind('/');
  if (slash != std::string_view::npos) clip.remove_prefix(slash + 1);
  if (clip.size() < 2 || !ascii_letter(clip[0]) || clip[1] < '0' || clip[1] > '9') return {};
  return camera_letter(clip[0]);
}

std::string camera_of(std::string_view cell, std::string_view clip) {
  if (cell.empty()) return camera_from_name(clip);
  if (ascii_letter(cell[0]) && (cell.size() == 1 || !ascii_letter(cell[1]))) return camera_letter(cell[0]);
  return std::string(cell);
}

Grouping group_takes(const std::vector<GroupClip>& clips, std::int64_t second) {
  Grouping grouping;
  const std::vector<Edge> edges = candidate_edges(clips, second, grouping.notes);
  Joined joined(clips.size());
  join_edges(clips, edges, joined, grouping.notes);

  for (std::size_t g = 0; g < clips.size(); ++g) {
    const std::vector<std::size_t> members = joined.members(g);
    if (members.size() < 2) continue;
    const std::size_t p = primary_of(clips, members);
    std::vector<std::size_t> others;
    for (const std::size_t a : members) {
      if (a != p) others.push_back(a);
    }
    const auto span = take_span(clips, joined, p, others, grouping.notes);
    TakeGroup group{p, {}, span.first, span.second};
    for (const std::size_t a : others) {
      if (auto angle = line_up(clips, joined, p, a, span, grouping.notes)) group.angles.push_back(*angle);
    }
    if (group.angles.empty()) continue;
    std::sort(group.angles.begin(), group.angles.end(), [&](const GroupAngle& x, const GroupAngle& y) {
      return std::tuple(clips[x.clip].camera, x.clip) < std::tuple(clips[y.clip].camera, y.clip);
    });
    grouping.groups.push_back(std::move(group));
  }
  std::sort(grouping.groups.begin(), grouping.groups.end(),
            [](const TakeGroup& x, const TakeGroup& y) { return x.primary < y.primary; });
  return grouping;
}

}  // namespace tavel::timeline
