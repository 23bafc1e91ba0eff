"""The obvious Python reading of a file's sound as mono floats, as the
yardstick for read_mono: ffmpeg with the same arguments, the whole standard
output captured, then a private float32 copy.

    read_mono_numpy.py FILE [SR] [REPEAT]

Prints one JSON object: samples, the seconds of each repeat and the peak
resident memory in MB.
"""
import json
import resource
import subprocess
import sys
import time

import numpy as np


def read_mono(path, sr):
    cmd = ["ffmpeg", "-v", "error", "-i", path, "-vn", "-map", "0:a:0", "-ac", "1",
           "-ar", str(sr), "-f", "f32le", "-"]
    out = subprocess.run(cmd, capture_output=True, check=True).stdout
    return np.frombuffer(out, dtype="<f4").copy()


def main():
    path = sys.argv[1]
    sr = int(sys.argv[2]) if len(sys.argv) > 2 else 48000
    repeat = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    times = []
    n = 0
    for _ in range(repeat):
        start = time.perf_counter()
        n = len(read_mono(path, sr))
        times.append(time.perf_counter() - start)
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(json.dumps({"samples": n, "seconds": times, "peak_rss_mb": peak_mb}))


if __name__ == "__main__":
    main()
