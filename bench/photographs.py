#!/usr/bin/env python3
"""The benchmark's photographs and their quality.

    photographs.py crop OUTDIR
        Writes each photograph that python3-skimage ships in its data folder,
        cut to the wire picture's shape around its centre and scaled to its
        size, as OUTDIR/NAME-large.ppm (512x384) and OUTDIR/NAME-small.ppm
        (320x256), and prints the names, one a line.
    photographs.py huge OUT.ppm
        Writes a picture of 8192x6144 (50 megapixels), a mosaic of 8 by 8
        tiles of 1024x768 cut from the photographs in turn, for the benchmark
        that loads a camera-sized file.
    photographs.py psnr ORIGINAL.ppm DECODED.ppm
        Prints the PSNR in dB of the decoded picture against the original
        (all three channels, peak 255)."""
import glob
import os
import sys

import numpy as np
import skimage.data
from skimage import io, transform

NAMES = ["astronaut", "chelsea", "coffee", "motorcycle_left", "rocket", "hubble_deep_field", "retina"]
SIZES = {"large": (512, 384), "small": (320, 256)}


def rgb(picture):
    if picture.ndim == 2:
        picture = np.stack([picture] * 3, axis=-1)
    return picture[:, :, :3]


def cut_to_shape(picture, width, height):
    """The largest centred part of the picture with the shape width:height."""
    h, w = picture.shape[:2]
    if w * height > h * width:  # too wide
        cw = h * width // height
        x = (w - cw) // 2
        return picture[:, x:x + cw]
    ch = w * height // width
    y = (h - ch) // 2
    return picture[y:y + ch, :]


def write_ppm(path, picture):
    h, w = picture.shape[:2]
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(np.ascontiguousarray(picture, dtype=np.uint8).tobytes())


def read_ppm(path):
    with open(path, "rb") as f:
        raw = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while raw[at:at + 1].isspace():
            at += 1
        if raw[at:at + 1] == b"#":
            at = raw.index(b"\n", at)
            continue
        end = at
        while not raw[end:end + 1].isspace():
            end += 1
        fields.append(raw[at:end])
        at = end
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(raw[at + 1:at + 1 + w * h * 3], dtype=np.uint8).reshape(h, w, 3)


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def crop(out):
    for name, picture in originals():
        for kind, (width, height) in SIZES.items():
            part = cut_to_shape(picture, width, height)
            scaled = transform.resize(part, (height, width), anti_aliasing=True, preserve_range=True)
            write_ppm(f"{out}/{name}-{kind}.ppm", np.clip(np.rint(scaled), 0, 255))
        print(name)


def originals():
    # Read from the folder itself: the package's loaders may want to fetch
    # some of these from the network.
    folder = os.path.dirname(skimage.data.__file__)
    for name in NAMES:
        yield name, rgb(io.imread(glob.glob(os.path.join(folder, name + ".*"))[0]))


def huge(out, columns=8, rows=8, width=1024, height=768):
    pictures = [picture for _, picture in originals()]
    mosaic = np.zeros((rows * height, columns * width, 3), dtype=np.uint8)
    for i in range(rows * columns):
        part = cut_to_shape(pictures[i % len(pictures)], width, height)
        tile = transform.resize(part, (height, width), preserve_range=True)
        y, x = (i // columns) * height, (i % columns) * width
        mosaic[y:y + height, x:x + width] = np.clip(np.rint(tile), 0, 255)
    write_ppm(out, mosaic)


def main():
    if sys.argv[1] == "crop":
        crop(sys.argv[2])
    elif sys.argv[1] == "huge":
        huge(sys.argv[2])
    elif sys.argv[1] == "psnr":
        print("%.2f" % psnr(read_ppm(sys.argv[2]), read_ppm(sys.argv[3])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
