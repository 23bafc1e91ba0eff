"""The parts of the Blender shoot that run without Blender: the truth of a take from the
board's per-frame visibility, the cache key of a picture, the takes' plans and timecodes."""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "blender"))
import shoot  # noqa: E402


def frames(text):
    return [c == "1" for c in text]


class TruthEnds(unittest.TestCase):
    def test_head_and_tail_from_visibility(self):
        board = {"head_clap_frame": 2, "tail": True}
        cases = [
            # visible per frame, head clap frame, tail?  -> (gone s, tail s)
            ("1111000111", 2, True, (4 / 25, 7 / 25)),
            # A board that dips out before its clap (lifted past the top edge) is not gone then.
            ("1011100011", 2, True, (5 / 25, 8 / 25)),
            # Gone on the clap's own frame.
            ("1100000001", 2, True, (2 / 25, 9 / 25)),
            ("1111000000", 2, False, (4 / 25, None)),
        ]
        for shown, clap, tail, want in cases:
            with self.subTest(shown=shown):
                take = {"board": dict(board, head_clap_frame=clap, tail=tail)}
                gone, back = shoot.truth_ends(take, frames(shown))
                self.assertAlmostEqual(gone, want[0])
                if want[1] is None:
                    self.assertIsNone(back)
                else:
                    self.assertAlmostEqual(back, want[1])

    def test_slateless_take_starts_at_zero(self):
        self.assertEqual(shoot.truth_ends({}, frames("0000")), (0.0, None))

    def test_board_that_never_leaves_is_an_error(self):
        with self.assertRaises(StopIteration):
            shoot.truth_ends({"board": {"head_clap_frame": 1, "tail": False}}, frames("1111"))


class Plans(unittest.TestCase):
    def test_sound_rungs_share_one_picture(self):
        keys = {shoot.picture_key(shoot.plan_take("camera_snr", r, v, 1), 320, 180, 4)[0]
                for r, v in enumerate(shoot.LADDERS["camera_snr"][0])}
        self.assertEqual(len(keys), 1)

    def test_picture_rungs_render_apart(self):
        for condition in ("shake", "board_size", "carried", "walker_size", "level", "shake_no_tail"):
            with self.subTest(condition=condition):
                keys = {shoot.picture_key(shoot.plan_take(condition, r, v, 1), 320, 180, 4)[0]
                        for r, v in enumerate(shoot.LADDERS[condition][0])}
                self.assertEqual(len(keys), len(shoot.LADDERS[condition][0]))

    def test_every_take_is_clapped_before_the_board_leaves_and_comes_back(self):
        for condition, (values, _) in shoot.LADDERS.items():
            for seed in (1, 2, 3):
                for rung, value in enumerate(values):
                    t = shoot.plan_take(condition, rung, value, seed)
                    b = t.get("board")
                    with self.subTest(condition=condition, seed=seed, rung=rung):
                        if condition == "walker_size":
                            self.assertIsNone(b)
                            self.assertLess(t["bang_s"], t["walker"]["walk_out_s"])
                            continue
                        self.assertLess(b["head_clap_frame"] / shoot.FPS, b["leave_s"])
                        if b["tail"]:
                            self.assertLess(b["leave_s"] + b["move_s"], b["enter_s"])
                            self.assertLess(b["enter_s"] + b["move_s"], b["tail_clap_s"])
                            # Room after the tail clap for the edge judge's quiet window.
                            self.assertLessEqual(b["tail_clap_s"], shoot.DURATION_S - 1.5)
                        else:
                            self.assertIsNone(b["tail_clap_frame"])

    def test_timecode(self):
        self.assertEqual(shoot.timecode((10 * 3600 + 20) * 25 + 24), "10:00:20:24")


if __name__ == "__main__":
    unittest.main()
