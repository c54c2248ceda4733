#!/usr/bin/env python3
"""Writes the long-path drawings of svg_bench.cpp's BM_Amplification as files,
to time them in svg2png:

  gen_long_paths.py OUTDIR
  /usr/bin/time -v svg2png OUTDIR/crossing-polygon-80000.svg out.png 1000 1000

crossing-polygon-N.svg: a polygon of N points scattered over the 1000 x 1000
canvas, every edge crossing many others, filled even-odd with a 0.5 stroke
(kCrossingPolygon draws 1,000 x Size points).
use-long-path-N.svg: a 5,000-segment scribble stroked 0.2, used through four
levels of groups of N / 4 uses (kUseLongPath).
clip-N.svg, mask-N.svg, pattern-fill-N.svg, dashed-N.svg: the polygon of N
points as a clip, in a mask, filled with a pattern and stroked dashed
(kLongPathClip, kLongPathMask, kLongPathPatternFill, kLongPathDashed).
use-scribble-N.svg, use-dashed-scribble-N.svg: N uses of a 1,000-segment
scribble stroked 0.3, solid and dashed (kUseScribble, kUseDashedScribble).
"""
import os
import sys

SVG = "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000'>"


def scribble_points(count, side):
    """The bench's ScribblePoints: "x,y x,y ..." from the same generator."""
    seed = 1
    points = []
    for _ in range(count):
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        x = (seed >> 8) % side
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        points.append(f"{x},{(seed >> 8) % side}")
    return " ".join(points)


def crossing_polygon(count):
    return (SVG + f"<polygon points='{scribble_points(count, 1000)}' fill='teal' "
            "fill-rule='evenodd' stroke='black' stroke-width='0.5'/></svg>")


def use_long_path(size):
    d = "M0 0"
    seed = 3
    for _ in range(5000):
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        d += f"L{(seed >> 8) % 40} {(seed >> 20) % 40}"
    svg = SVG + f"<defs><path id='p0' d='{d}' fill='none' stroke='black' stroke-width='0.2'/>"
    for level in range(1, 5):
        svg += f"<g id='p{level}'>"
        for i in range(size // 4):
            svg += f"<use href='#p{level - 1}' x='{i % 5}' y='{i // 5}'/>"
        svg += "</g>"
    return svg + "</defs><use href='#p4'/></svg>"


def long_path_uses(count):
    points = scribble_points(count, 1000)
    return {
        "clip": SVG + f"<clipPath id='c'><polygon points='{points}' clip-rule='evenodd'/>"
        "</clipPath><rect width='1000' height='1000' fill='teal' clip-path='url(#c)'/></svg>",
        "mask": SVG + f"<mask id='m'><polygon points='{points}' fill='white'/></mask>"
        "<rect width='1000' height='1000' fill='teal' mask='url(#m)'/></svg>",
        "pattern-fill": SVG + "<pattern id='p' width='20' height='20' "
        "patternUnits='userSpaceOnUse'><circle cx='10' cy='10' r='8' fill='orange'/></pattern>"
        f"<polygon points='{points}' fill='url(#p)' fill-rule='evenodd'/></svg>",
        "dashed": SVG + f"<polygon points='{points}' fill='none' stroke='black' "
        "stroke-width='0.5' stroke-dasharray='3 2'/></svg>",
    }


def use_scribble(count, dashed):
    d = "M0 0"
    seed = 3
    for _ in range(1000):
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        d += f"L{(seed >> 8) % 30} {(seed >> 20) % 30}"
    dash = " stroke-dasharray='2 1'" if dashed else ""
    svg = SVG + f"<defs><path id='p' d='{d}' fill='none' stroke='black' stroke-width='0.3'{dash}/></defs>"
    for i in range(count):
        svg += f"<use href='#p' x='{i % 32 * 31}' y='{i // 32 * 31}'/>"
    return svg + "</svg>"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for count in (10000, 20000, 40000, 80000):
        with open(os.path.join(out, f"crossing-polygon-{count}.svg"), "w") as f:
            f.write(crossing_polygon(count))
    for size in (40, 80):
        with open(os.path.join(out, f"use-long-path-{size}.svg"), "w") as f:
            f.write(use_long_path(size))
    for count in (40000, 80000):
        for name, text in long_path_uses(count).items():
            with open(os.path.join(out, f"{name}-{count}.svg"), "w") as f:
                f.write(text)
    for count in (500, 1000):
        for dashed in (False, True):
            name = "use-dashed-scribble" if dashed else "use-scribble"
            with open(os.path.join(out, f"{name}-{count}.svg"), "w") as f:
                f.write(use_scribble(count, dashed))


if __name__ == "__main__":
    main()
