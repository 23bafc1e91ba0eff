#!/usr/bin/python3
"""The Blender shoot: plans the takes of each severity ladder and seed, renders each take's
picture with Blender (take.py) into a cache outside the source tree, skipping takes already
rendered, then lays out one project folder per seed: camera clips with sound and timecode,
the recorder's WAVs, a script sheet and truth.json in the format of make_demo_project's, so
that `orvane-tavel cli run` works on the folder and the judges can be scored against it.

  shoot.py [--cache DIR] [--seeds 1,2,3] [--conditions a,b] [--size 320x180] [--samples 4]
           [--plan-only]

The cache (default $TAVEL_BLENDER_CACHE or ~/.cache/tavel-blender) holds
  takes/<key>/   frames/*.png and visibility.json of one rendered picture; the key hashes the
                 picture's parameters and take.py, so a changed scene renders anew
  shoot/seed<N>/ the project folder of seed N (rushes/, audio/, sheet/, truth.json)
Blender runs as `blender -b --factory-startup -t $BLENDER_THREADS (6) ...`.
"""
import argparse
import hashlib
import json
import math
import os
import random
import shutil
import subprocess
import sys
import time
from pathlib import Path

try:
    import numpy as np
except ImportError:  # the plans and the truth need no numpy; the sound does
    np = None

HERE = Path(__file__).resolve().parent
TAKE_SCRIPT = HERE / "take.py"
FPS = 25
DURATION_S = 10.0
SR = 48000
# Loudest 10 ms of a clap at the camera (full scale), as the 2D generator's.
CLAP_RMS = 0.13
CLOSE_HISS = 0.0008

# Every ladder: the condition, its rungs mildest first, and how a rung changes the take.
LADDERS = {
    # A small board in the middle distance carried out by someone walking away: the
    # seconds from where it rests to beyond the edge.
    "carried": ([0.6, 1.0, 1.6], lambda t, v: t["board"].update(
        height_share=0.2, rest_inset=0.35, move_s=v, carried=True)),
    # A person walking out through a side band in a take without any slate, as a door
    # bangs: its height against the frame's.
    "walker_size": ([0.5, 0.7, 0.9], lambda t, v: (t.pop("board"), t.update(walker_share=v))),
    # A visible head board whose clap the camera barely hears (dB over its hiss); the
    # recorder hears it clean. The picture is the same on every rung.
    "camera_snr": ([20.0, 3.0, -6.0], lambda t, v: t.update(camera_snr_db=v)),
    # A hand-held take without a tail slate: RMS jump per frame and axis, pixels of a
    # 320-pixel-wide picture.
    "shake_no_tail": ([1.0, 3.0, 6.0], lambda t, v: (t.update(shake=v), t["board"].update(tail=False))),
    # The board's height against the frame's.
    "board_size": ([0.45, 0.25, 0.12], lambda t, v: t["board"].update(height_share=v)),
    # The light, as a share of the lamp's full power.
    "level": ([1.0, 0.3, 0.1], lambda t, v: t.update(level=v)),
    # The same shake with a tail slate.
    "shake": ([1.0, 3.0, 6.0], lambda t, v: t.update(shake=v)),
}
# The keys of a take that change its picture (the rest is sound).
SOUND_ONLY = {"camera_snr_db", "bang_s"}
SOUND_LADDERS = {"camera_snr"}


def ms(rng, lo, hi):
    return round(rng.uniform(lo, hi), 3)


def plan_take(condition, rung, value, seed):
    """Everything about one take; times in seconds of the clip."""
    # The rungs of a ladder that only changes the sound share one picture.
    rng = random.Random(f"{condition}:{seed}" if condition in SOUND_LADDERS else f"{condition}:{rung}:{seed}")
    frames = int(DURATION_S * FPS)
    # Clapped 2 to 2.4 s in, as on the 2D ladder: an in point left at the clip's start is wrong.
    head_clap = ms(rng, 2.0, 2.4)
    move = 0.35
    t = {
        "fps": FPS, "frames": frames, "seed": seed,
        "level": 1.0, "shake": 0.0,
        "actor": {"height": ms(rng, 1.6, 1.85), "x": ms(rng, -0.6, 0.6), "y": ms(rng, 4.5, 6.0)},
        "board": {
            "height_share": 0.35, "rest_inset": 0.03, "carried": False, "tail": True,
            "exit_band": rng.choice(["left", "right", "right", "left", "bottom", "top"]),
            "rest_height": ms(rng, -0.3, 0.3), "rest_across": ms(rng, -0.3, 0.3),
            "head_clap_s": head_clap, "leave_s": round(head_clap + ms(rng, 0.2, 0.4), 3), "move_s": move,
            "enter_s": None, "tail_clap_s": None,
        },
    }
    LADDERS[condition][1](t, value)
    b = t.get("board")
    if b:
        if b["carried"]:
            b["exit_band"] = rng.choice(["left", "right"])
        b["enter_s"] = round(DURATION_S - 2.1 - b["move_s"] - ms(rng, 0.0, 0.3), 3)
        b["tail_clap_s"] = round(b["enter_s"] + b["move_s"] + ms(rng, 0.3, 0.6), 3)
        b["head_clap_frame"] = round(b["head_clap_s"] * FPS)
        b["tail_clap_frame"] = round(b["tail_clap_s"] * FPS)
        if not b["tail"]:
            b["enter_s"] = b["tail_clap_s"] = b["tail_clap_frame"] = None
    if "walker_share" in t:
        walk_out = ms(rng, 0.3, 0.8)
        t["walker"] = {"height": ms(rng, 1.65, 1.85), "height_share": t.pop("walker_share"),
                       "band": rng.choice(["left", "right"]), "walk_out_s": walk_out, "walk_s": 1.0}
        t["bang_s"] = round(walk_out - 0.2, 3)
    return t


def picture_key(take, width, height, samples):
    picture = {k: v for k, v in take.items() if k not in SOUND_ONLY}
    picture.update(width=width, height=height, samples=samples)
    text = json.dumps(picture, sort_keys=True) + TAKE_SCRIPT.read_text()
    return hashlib.sha256(text.encode()).hexdigest()[:16], picture


def render(cache, take, width, height, samples, blender, threads, log):
    key, picture = picture_key(take, width, height, samples)
    folder = cache / "takes" / key
    if (folder / "visibility.json").exists():
        return folder, None
    tmp = cache / "takes" / (key + ".partial")
    shutil.rmtree(tmp, ignore_errors=True)
    tmp.mkdir(parents=True)
    (tmp / "take.json").write_text(json.dumps(picture, indent=1))
    started = time.monotonic()
    with open(tmp / "blender.log", "w") as out:
        subprocess.run([blender, "-b", "--factory-startup", "-t", str(threads), "--python-exit-code", "1",
                        "-P", str(TAKE_SCRIPT), "--", str(tmp / "take.json"), str(tmp)],
                       stdout=out, stderr=subprocess.STDOUT, check=True)
    spent = time.monotonic() - started
    (tmp / "render_s.txt").write_text(f"{spent:.1f}\n")
    shutil.rmtree(folder, ignore_errors=True)
    tmp.rename(folder)
    log(f"rendered {key} in {spent:.0f} s")
    return folder, spent


# ---------------------------------------------------------------- sound

def add_clap(x, at, rng, amplitude):
    n = SR * 8 // 100
    k = np.arange(n)
    burst = amplitude * np.exp(-k / (0.012 * SR)) * np.clip(rng.standard_normal(n), -3, 3) / 3
    lo, hi = max(at, 0), min(at + n, len(x))
    if hi > lo:
        x[lo:hi] += burst[lo - at:hi - at]


def loudest_10ms_rms(x):
    w = SR // 100
    c = np.concatenate([[0.0], np.cumsum(x.astype(np.float64) ** 2)])
    return math.sqrt(max(c[w:] - c[:-w]) / w)


def scene_sound(take, samples, preroll, rng):
    """What the set sounds like, from `preroll` samples before the camera rolls: room tone
    and the claps (the door's bang in a take without a slate)."""
    x = np.zeros(samples)
    state = rng.standard_normal(samples) * 0.0018
    # Room tone: low-passed noise, as the 2D generator's.
    for k in range(1, samples):
        state[k] += 0.95 * state[k - 1]
    x += state
    at = lambda s: preroll + round(s * SR)  # noqa: E731
    b = take.get("board")
    if b:
        add_clap(x, at(b["head_clap_frame"] / FPS), rng, 0.8)
        if b["tail"]:
            add_clap(x, at(b["tail_clap_frame"] / FPS), rng, 0.7)
    if "bang_s" in take:
        add_clap(x, at(take["bang_s"]), rng, 0.8)
    return x


def camera_sound(take, scene, preroll, n, rng):
    s = 0.7 * scene[preroll:preroll + n]
    snr = take.get("camera_snr_db")
    hiss = CLOSE_HISS if snr is None else CLAP_RMS / 10 ** (snr / 20)
    if snr is not None:
        # The clap as loud at the camera as the 2D generator's, whatever this clap's draw.
        s = s * (CLAP_RMS / loudest_10ms_rms(s))
    return np.stack([s + hiss * rng.standard_normal(n), s + hiss * rng.standard_normal(n)], axis=1)


def write_pcm(path, samples, extra):
    data = np.clip(samples, -1, 1).astype("<f4").tobytes()
    channels = 1 if samples.ndim == 1 else samples.shape[1]
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "f32le", "-ar", str(SR), "-ac", str(channels),
                    "-i", "pipe:0", *extra, str(path)], input=data, check=True)


# ---------------------------------------------------------------- shoot folder

def timecode(frames):
    f = frames % FPS
    s = frames // FPS
    return f"{s // 3600:02}:{s // 60 % 60:02}:{s % 60:02}:{f:02}"


def truth_ends(take, shown):
    """The first frame after the head clap with no part of the board in the picture, and the
    first frame after that with one again (the tail board), in seconds; a take without a
    slate starts at 0 and has no tail board."""
    b = take.get("board")
    if not b:
        return 0.0, None
    gone = next(k for k in range(b["head_clap_frame"], len(shown)) if not shown[k])
    tail = None
    if b["tail"]:
        tail = next(k for k in range(gone, len(shown)) if shown[k])
    return gone / FPS, (None if tail is None else tail / FPS)


def write_sheet(path, rows):
    from openpyxl import Workbook
    book = Workbook()
    sheet = book.active
    sheet.title = "SCRIPT"
    sheet.append(["BLENDER 撮影 スクリプト表"])
    sheet.append(["撮影日 2026-12-14"])
    sheet.append(["クリップ名 / Clip", "カット / Cut", "テイク / Take", "判定 / Judge", "音声ファイル\nAudio file",
                  "メモ1_内容 / Memo1"])
    for r in rows:
        sheet.append(r)
    book.save(path)


def assemble(cache, seed, takes, log):
    """One project folder for `seed` from the rendered takes: [(condition, rung, value, take,
    folder)]."""
    root = cache / "shoot" / f"seed{seed}"
    shutil.rmtree(root, ignore_errors=True)
    for sub in ("rushes", "audio", "sheet"):
        (root / sub).mkdir(parents=True)
    clips, wavs, files, rows = [], [], [], []
    for index, (condition, rung, value, take, folder) in enumerate(takes):
        key = f"A001C{index + 1:03}"
        wav_key = f"T{index + 1:03}"
        rng = np.random.default_rng([seed, index, 7])
        n = int(DURATION_S * SR)
        preroll = SR  # the recorder starts a second before the camera and stops a second after
        scene = scene_sound(take, n + 2 * SR, preroll, rng)
        start_frame = (10 * 3600 + index * 20) * FPS
        # Named as a camera names its clips: the matching key up to the first underscore.
        clip_name = f"rushes/{key}_261214_R1AB.mov"
        clip = root / clip_name
        write_pcm(root / "audio" / f"{wav_key}.wav", scene + 0.0003 * rng.standard_normal(len(scene)),
                  ["-c:a", "pcm_s24le", "-write_bext", "1",
                   "-metadata", f"time_reference={start_frame * SR // FPS - preroll}",
                   "-metadata", "originator=BLENDER-REC"])
        audio = root / "rushes" / f"{key}.camera.wav"
        write_pcm(audio, camera_sound(take, scene, preroll, n, rng), ["-c:a", "pcm_f32le"])
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-framerate", str(FPS), "-i",
                        str(folder / "frames" / "f_%04d.png"), "-i", str(audio),
                        "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast", "-crf", "20",
                        "-pix_fmt", "yuv420p", "-c:a", "pcm_s24le", "-timecode", timecode(start_frame),
                        "-metadata", "reel_name=A001", str(clip)], check=True)
        audio.unlink()
        shown = json.loads((folder / "visibility.json").read_text())["board_in_frame"]
        gone, tail = truth_ends(take, shown)
        b = take.get("board") or {}
        clips.append({
            "clip": clip_name, "key": key, "frames": len(shown), "duration_s": len(shown) / FPS,
            "timecode": timecode(start_frame), "start_tc": timecode(start_frame),
            "in_s": b.get("leave_s"), "out_s": b.get("enter_s"), "exit_band": b.get("exit_band"),
            "head_clap_s": b["head_clap_frame"] / FPS if b else take.get("bang_s"),
            "tail_clap_s": b["tail_clap_frame"] / FPS if b.get("tail") else None,
            "condition": condition, "rung": rung, "severity": value,
            "board_gone_s": gone, "tail_board_s": tail,
            "wav": f"audio/{wav_key}.wav", "wav_offset_s": preroll / SR, "wav_offset_samples": preroll,
            "wav_offset_frames": preroll / SR * FPS, "sync_by": "tc",
            "in_sheet": True, "sheet_audio": wav_key, "cut": f"{index // 3 + 1}", "take": index % 3 + 1,
            "judge": "OK", "picture": folder.name,
        })
        wavs.append({"wav": f"audio/{wav_key}.wav", "time_reference": start_frame * SR // FPS - preroll,
                     "n_samples": len(scene), "sr": SR, "depth": 24, "channels": 1})
        files += [clip_name, f"audio/{wav_key}.wav"]
        rows.append([key, f"{index // 3 + 1}", index % 3 + 1, "OK", wav_key, f"{condition} {value:g}"])
    write_sheet(root / "sheet" / "script.xlsx", rows)
    files.append("sheet/script.xlsx")
    truth = {"generator": "blender", "complete": True, "seed": seed, "fps": f"{FPS}/1",
             "size": None, "sheet": "sheet/script.xlsx", "clips": clips, "wavs": wavs,
             "sheet_rows_without_media": [], "clips_not_in_sheet": [], "files": files}
    (root / "truth.json").write_text(json.dumps(truth, indent=1, ensure_ascii=False))
    log(f"shoot of seed {seed}: {root} ({len(clips)} clips)")
    return root


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cache", default=os.environ.get("TAVEL_BLENDER_CACHE", str(Path.home() / ".cache/tavel-blender")))
    ap.add_argument("--seeds", default="1,2,3")
    ap.add_argument("--conditions", default=",".join(LADDERS))
    ap.add_argument("--size", default="320x180")
    ap.add_argument("--samples", type=int, default=4)
    ap.add_argument("--blender", default="blender")
    ap.add_argument("--plan-only", action="store_true", help="print the takes' plans and stop")
    a = ap.parse_args()
    cache = Path(a.cache).expanduser()
    width, height = (int(v) for v in a.size.split("x"))
    threads = int(os.environ.get("BLENDER_THREADS", "6"))
    log = lambda m: print(f"render-blender-shoot: {m}", file=sys.stderr, flush=True)  # noqa: E731
    conditions = [c for c in a.conditions.split(",") if c]
    unknown = [c for c in conditions if c not in LADDERS]
    if unknown:
        sys.exit(f"render-blender-shoot: unknown condition {', '.join(unknown)} (known: {', '.join(LADDERS)})")
    total, rendered, cached = 0.0, 0, 0.0
    for seed in (int(s) for s in a.seeds.split(",")):
        takes = []
        for condition in conditions:
            for rung, value in enumerate(LADDERS[condition][0]):
                take = plan_take(condition, rung, value, seed)
                if a.plan_only:
                    print(json.dumps({"seed": seed, "condition": condition, "rung": rung, **take}))
                    continue
                folder, spent = render(cache, take, width, height, a.samples, a.blender, threads, log)
                if spent is None:
                    timing = folder / "render_s.txt"
                    cached += float(timing.read_text()) if timing.exists() else 0.0
                else:
                    total += spent
                    rendered += 1
                takes.append((condition, rung, value, take, folder))
        if not a.plan_only:
            assemble(cache, seed, takes, log)
    log(f"rendered {rendered} pictures in {total:.0f} s; the pictures taken from the cache had taken "
        f"{cached:.0f} s")


if __name__ == "__main__":
    main()
