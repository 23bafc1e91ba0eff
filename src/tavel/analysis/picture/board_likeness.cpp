#include "tavel/analysis/picture/board_likeness.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include "tavel/analysis/picture/fused.hpp"  // global_shift

namespace tavel::analysis {
namespace {

// A frame halved in both directions: each value the sum of a 2 x 2 box.
struct Halved {
  int height = 0, width = 0;
  std::vector<int> sums;

  int at(int x, int y) const { return sums[static_cast<std::size_t>(y) * width + x]; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

Halved halved(const std::uint8_t* pixels, int height, int width) {
  Halved out{height / 2, width / 2, {}};
  out.sums.resize(static_cast<std::size_t>(out.height) * out.width);
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* r0 = pixels + static_cast<std::size_t>(2 * y) * width;
    const std::uint8_t* r1 = r0 + width;
    for (int x = 0; x < out.width; ++x) {
      out.sums[static_cast<std::size_t>(y) * out.width + x] =
          r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1];
    }
  }
  return out;
}

// Camera motion searched between the empty frame and the later one, pixels.
constexpr int EMPTY_SHIFT = 3 * MAX_SHIFT;

// Translations carrying this share less than the most count as carrying as much.
constexpr double NEAR_BEST = 0.03;

struct Pixel {
  int x, y, value;
};

// How many of `object` the earlier frame, moved by (dx, dy), shows within
// `tolerance`.
int carried(const std::vector<Pixel>& object, const Halved& earlier, int dx, int dy, int tolerance) {
  int n = 0;
  for (const Pixel& p : object) {
    const int x = p.x - dx, y = p.y - dy;
    if (earlier.inside(x, y) && std::abs(p.value - earlier.at(x, y)) <= tolerance) ++n;
  }
  return n;
}

}  // namespace

BlockMotion block_motion(const std::uint8_t* earlier, const std::uint8_t* later, const std::uint8_t* empty,
                         int height, int width, const Region& region, double noise) {
  const Halved a = halved(earlier, height, width), b = halved(later, height, width),
               e = halved(empty, height, width);
  // A difference stands out of the noise at three times the noise of a box
  // mean (half a pixel's), and two grey levels more; in box sums.
  const int tolerance = static_cast<int>(4.0 * (2.0 + 1.5 * noise));
  // The camera's own motion between the empty frame and the later one.
  // The empty frame lies a few frames away, so a shaken camera may have
  // moved it further than from one frame to the next.
  const std::array<int, 2> camera = global_shift(empty, later, height, width, EMPTY_SHIFT);
  const int gx = camera[0] / 2, gy = camera[1] / 2;  // the part of a pixel left is searched below

  std::vector<Pixel> object;
  for (int y = region.row0 / 2; y < std::min(b.height, region.row1 / 2); ++y) {
    for (int x = region.col0 / 2; x < std::min(b.width, region.col1 / 2); ++x) {
      if (!e.inside(x - gx, y - gy)) continue;
      // The empty band a pixel either way shows it too: an edge of the set
      // that the camera's motion moved by part of a pixel.
      bool shown = false;
      for (int oy = -1; oy <= 1 && !shown; ++oy) {
        for (int ox = -1; ox <= 1 && !shown; ++ox) {
          const int ex = x - gx - ox, ey = y - gy - oy;
          shown = e.inside(ex, ey) && std::abs(b.at(x, y) - e.at(ex, ey)) <= tolerance;
        }
      }
      if (!shown) object.push_back({x, y, b.at(x, y)});
    }
  }
  BlockMotion out;
  out.object_pixels = static_cast<int>(object.size());
  if (!out.measured()) return out;

  // The count of every translation; of those that carry nearly the most,
  // the shortest: a small or plain object lines up by chance far away too.
  std::vector<int> counts;
  int most = 0;
  for (int dy = -BLOCK_SEARCH; dy <= BLOCK_SEARCH; ++dy) {
    for (int dx = -BLOCK_SEARCH; dx <= BLOCK_SEARCH; ++dx) {
      counts.push_back(carried(object, a, dx, dy, tolerance));
      most = std::max(most, counts.back());
    }
  }
  int best = -1;
  const int side = 2 * BLOCK_SEARCH + 1;
  for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
    const int dx = i % side - BLOCK_SEARCH, dy = i / side - BLOCK_SEARCH;
    if (counts[i] < most * (1.0 - NEAR_BEST)) continue;
    if (best < 0 || std::abs(dx) + std::abs(dy) < std::abs(out.dx) + std::abs(out.dy)) {
      best = counts[i];
      out.dx = dx;
      out.dy = dy;
    }
  }
  out.rigidity = static_cast<double>(best) / static_cast<double>(object.size());
  // A translation at the end of the search may go on beyond it: unknown.
  if (std::max(std::abs(out.dx), std::abs(out.dy)) == BLOCK_SEARCH) out.rigidity = 0.0;
  // Against the set: a board at rest in a shaken picture moves as the camera does.
  const std::array<int, 2> moved = global_shift(earlier, later, height, width);
  out.dx -= moved[0] / 2;
  out.dy -= moved[1] / 2;
  return out;
}

double outward_share(int dx, int dy, std::string_view band) {
  const int length = std::abs(dx) + std::abs(dy);
  if (length == 0) return 0.0;
  const int out = band == "top" ? -dy : band == "bottom" ? dy : band == "left" ? -dx : dx;
  return static_cast<double>(out) / length;
}

std::optional<Leaving> leaving(const BlockMotion& out, const BlockMotion& back, std::string_view band) {
  const auto moved = [](const BlockMotion& m) {
    return m.measured() && m.rigidity >= BLOCK_RIGIDITY_MIN &&
           std::abs(m.dx) + std::abs(m.dy) >= BLOCK_MIN_MOVE;
  };
  if (!moved(out) || !moved(back)) return std::nullopt;
  return Leaving{std::min(out.rigidity, back.rigidity),
                 std::max(outward_share(out.dx, out.dy, band), outward_share(-back.dx, -back.dy, band))};
}

bool board_like(const Leaving& l) { return l.outward >= OUTWARD_MIN; }

}  // namespace tavel::analysis
