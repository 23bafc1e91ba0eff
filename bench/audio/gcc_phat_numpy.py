"""GCC-PHAT written the obvious way with numpy, as the yardstick for the C++
waveform sync: the same signals (raw little-endian float32 files), the same
steps, a power-of-two transform.

    gcc_phat_numpy.py CAM.f32 WAV.f32 [REPEAT]

Prints one JSON object: lag_s, peak_ratio and the seconds of each repeat
(reading the files is not timed).
"""
import json
import sys
import time

import numpy as np

SR = 8000


def gcc_phat(cam, wav, sr=SR):
    a = cam.astype(np.float64)
    a -= a.mean()
    b = wav.astype(np.float64)
    b -= b.mean()
    n = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    spec_a = np.fft.rfft(a, n)
    spec_b = np.fft.rfft(b, n)
    cross = spec_b * np.conj(spec_a)
    cross /= np.abs(cross) + 1e-12
    cc = np.abs(np.fft.irfft(cross, n))
    i = int(np.argmax(cc))
    peak = cc[i]
    w = int(0.1 * sr)
    masked = cc.copy()
    masked[np.arange(i - w, i + w + 1) % n] = 0.0
    second = masked.max()
    lag = i if i < n // 2 else i - n
    return lag / sr, (peak / second if second > 0 else float("inf"))


def main():
    cam = np.fromfile(sys.argv[1], dtype="<f4")
    wav = np.fromfile(sys.argv[2], dtype="<f4")
    repeat = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    seconds = []
    for _ in range(repeat):
        start = time.perf_counter()
        lag_s, ratio = gcc_phat(cam, wav)
        seconds.append(time.perf_counter() - start)
    print(json.dumps({"lag_s": lag_s, "peak_ratio": ratio, "seconds": seconds}))


if __name__ == "__main__":
    main()
