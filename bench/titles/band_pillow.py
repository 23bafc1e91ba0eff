"""The band image written the obvious way with Pillow, as the yardstick for
render_band: a transparent 1920 x 1080 RGBA image, the band rectangle set
with ImageDraw, saved as PNG with Pillow's defaults.

    band_pillow.py OUT.png X0 Y0 X1 Y1 REPEAT

Prints one JSON object: the seconds (wall and CPU) of each repeat and the
file's size.
"""
import json
import os
import sys
import time

from PIL import Image, ImageDraw


def main():
    out = sys.argv[1]
    x0, y0, x1, y1, repeat = (int(v) for v in sys.argv[2:7])
    seconds = []
    cpu_seconds = []
    for _ in range(repeat):
        start = time.perf_counter()
        cpu_start = time.process_time()
        image = Image.new("RGBA", (1920, 1080), (0, 0, 0, 0))
        ImageDraw.Draw(image).rectangle([x0, y0, x1, y1], fill=(42, 42, 42, 230))
        image.save(out, "PNG")
        seconds.append(time.perf_counter() - start)
        cpu_seconds.append(time.process_time() - cpu_start)
    print(json.dumps({"seconds": seconds, "cpu_seconds": cpu_seconds, "png_bytes": os.path.getsize(out)}))


if __name__ == "__main__":
    main()
