#!/usr/bin/env python3
"""svg2png beside rsvg-convert, whole processes, run by hand (not by CI).

Renders 20 files of the SVG test suite, a generated drawing of 10,000
paths, a generated map of 150 labelled regions crossed by long dashed
routes and one of 12 regions of 600 segments under 40 dashed routes of
1,500 points (both at 800 x 600 and 3200 x 2400) with tools/svg2png and with
rsvg-convert (Debian package librsvg2-bin, a black box here) in turn, each
file several times, and prints the median processor time (user + system)
of each tool, the size of the PNG each wrote, the peak memory of each and
the ratios, ours over rsvg-convert. The two tools take turns so that both
see the same load on a shared machine.

    bench/svg/versus_rsvg.py [--build BUILD] [--testdata DIR] [--runs N] [--keep DIR]
                             [--route-map]

--keep leaves the pictures both tools wrote in DIR, to look at;
--route-map times the two maps alone.
"""

import argparse
import math
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# Files of each feature area that both tools draw alike (checked against the
# suite's reference pictures); text is left out, the tools find different
# fonts.
SUITE_FILES = [
    "shapes/path/M-C-S.svg",
    "shapes/path/A.svg",
    "shapes/path/M-Q-T.svg",
    "shapes/circle/simple-case.svg",
    "shapes/ellipse/simple-case.svg",
    "shapes/polygon/simple-case.svg",
    "shapes/rect/rounded-rect.svg",
    "painting/stroke-linejoin/round.svg",
    "painting/stroke-dasharray/multiple-subpaths.svg",
    "painting/opacity/group-opacity.svg",
    "paint-servers/linearGradient/gradientTransform.svg",
    "paint-servers/radialGradient/gradientTransform.svg",
    "paint-servers/pattern/everything-via-xlink-href.svg",
    "paint-servers/stop-opacity/50percent.svg",
    "masking/clipPath/clip-path-on-children.svg",
    "structure/use/from-defs.svg",
    "structure/style/class-selector.svg",
    "structure/transform/rotate-at-position.svg",
    "structure/image/embedded-png.svg",
    "structure/image/embedded-jpeg-as-image-jpeg.svg",
]


def png_size(path):
    """Width and height from a PNG's header."""
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def write_many_paths(path, count=10000, side=1000):
    """A drawing of `count` paths (lines, curves, arcs; filled, stroked,
    translucent), the same on every run."""
    rng = random.Random(62)
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d">' % (side, side)]
    for i in range(count):
        x, y = rng.uniform(0, side), rng.uniform(0, side)
        d = ["M%.1f %.1f" % (x, y)]
        for _ in range(rng.randint(2, 5)):
            kind = rng.choice("LCQA")
            pts = [rng.uniform(-60, 60) for _ in range(6)]
            if kind == "L":
                d.append("l%.1f %.1f" % tuple(pts[:2]))
            elif kind == "C":
                d.append("c%.1f %.1f %.1f %.1f %.1f %.1f" % tuple(pts))
            elif kind == "Q":
                d.append("q%.1f %.1f %.1f %.1f" % tuple(pts[:4]))
            else:
                d.append("a%.1f %.1f 0 0 1 %.1f %.1f" % (abs(pts[0]) + 1, abs(pts[1]) + 1,
                                                        pts[2], pts[3]))
        if i % 3:
            d.append("z")
        colour = "#%06x" % rng.randrange(1 << 24)
        if i % 2:
            style = 'fill="%s" fill-opacity="0.6"' % colour
        else:
            style = 'fill="none" stroke="%s" stroke-width="%.1f"' % (colour, rng.uniform(0.5, 4))
        out.append('<path d="%s" %s/>' % (" ".join(d), style))
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out))


def write_route_map(path, columns=15, rows=10, routes=12):
    """A map of columns x rows regions (an 800 x 600 view) with wavy shared
    borders, a label in each, and `routes` dashed routes of about 1,500
    points each wandering from region to region across the map, the same
    on every run."""
    rng = random.Random(100)
    cell_w, cell_h = 800 / columns, 600 / rows
    # Corners of the regions, moved a little; the outer ones stay on the frame.
    corners = {}
    for j in range(rows + 1):
        for i in range(columns + 1):
            dx = 0 if i in (0, columns) else rng.uniform(-0.3, 0.3) * cell_w
            dy = 0 if j in (0, rows) else rng.uniform(-0.3, 0.3) * cell_h
            corners[i, j] = (i * cell_w + dx, j * cell_h + dy)
    borders = {}

    def border(a, b):
        """The points from corner a towards corner b, b left out: wavy, and
        the same for both regions it separates."""
        if (b, a) in borders:
            return list(reversed(borders[b, a]))[:-1]
        (x0, y0), (x1, y1) = corners[a], corners[b]
        on_frame = (a[0] == b[0] and a[0] in (0, columns)) or (a[1] == b[1] and a[1] in (0, rows))
        points = [(x0, y0)]
        for k in range(1, 12):
            t = k / 12
            wave = 0 if on_frame else rng.uniform(-2, 2)
            points.append((x0 + (x1 - x0) * t - (y1 - y0) / 40 * wave,
                           y0 + (y1 - y0) * t + (x1 - x0) / 40 * wave))
        borders[a, b] = points + [(x1, y1)]
        return points

    out = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 800 600">',
           '<rect width="800" height="600" fill="#cfe3f0"/>']
    for j in range(rows):
        for i in range(columns):
            ring = [(i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1)]
            points = []
            for k in range(4):
                points += border(ring[k], ring[(k + 1) % 4])
            colour = "#%02x%02x%02x" % (rng.randrange(170, 240), rng.randrange(190, 245),
                                        rng.randrange(150, 220))
            out.append('<polygon points="%s" fill="%s" stroke="#fff" stroke-width="0.6"/>' % (
                " ".join("%.2f,%.2f" % p for p in points), colour))
            cx, cy = (i + 0.5) * cell_w, (j + 0.5) * cell_h
            out.append('<text x="%.1f" y="%.1f" font-size="7" text-anchor="middle" '
                       'fill="#333">Region %d</text>' % (cx, cy + 2, j * columns + i + 1))
    colours = ["#c0392b", "#8e44ad", "#2c3e50", "#d35400", "#16a085", "#7f4f24"]
    for r in range(routes):
        i, j = rng.randrange(columns), rng.randrange(rows)
        x, y = (i + 0.5) * cell_w, (j + 0.5) * cell_h
        d = ["M%.2f %.2f" % (x, y)]
        for _ in range(25):
            di, dj = rng.choice([(1, 0), (-1, 0), (0, 1), (0, -1), (1, 1), (-1, -1), (2, 1),
                                 (-2, -1), (1, -2), (-1, 2)])
            i, j = min(max(i + di, 0), columns - 1), min(max(j + dj, 0), rows - 1)
            nx, ny = (i + 0.5) * cell_w + rng.uniform(-8, 8), (j + 0.5) * cell_h + rng.uniform(-5, 5)
            waves = rng.randint(3, 8)
            for k in range(1, 61):
                t = k / 60
                wiggle = 3 * math.sin(math.pi * t * waves)
                length = math.hypot(nx - x, ny - y) or 1
                d.append("L%.2f %.2f" % (x + (nx - x) * t - (ny - y) / length * wiggle,
                                         y + (ny - y) * t + (nx - x) / length * wiggle))
            x, y = nx, ny
        out.append('<path d="%s" fill="none" stroke="%s" stroke-width="1.2" '
                   'stroke-dasharray="5 3"/>' % (" ".join(d), colours[r % len(colours)]))
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out))


def write_dashed_routes(path, regions=12, segments=600, routes=40, points=1500):
    """A map of `regions` wavy regions of `segments` segments each and
    `routes` dashed polylines of `points` points wandering across it, the
    same on every run."""
    rng = random.Random(12)
    out = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 800 600">',
           '<rect width="800" height="600" fill="#dfeef5"/>']
    for r in range(regions):
        cx, cy = 100 + 200 * (r % 4), 100 + 200 * (r // 4)
        waves = rng.randint(5, 11)
        ring = []
        for k in range(segments):
            a = 2 * math.pi * k / segments
            radius = 105 + 9 * math.sin(a * waves) + 4 * math.sin(a * 37 + r)
            ring.append("%.2f,%.2f" % (cx + radius * math.cos(a), cy + radius * math.sin(a)))
        colour = "#%02x%02x%02x" % (rng.randrange(170, 240), rng.randrange(190, 245),
                                    rng.randrange(150, 220))
        out.append('<polygon points="%s" fill="%s" stroke="#556" stroke-width="0.8"/>' % (
            " ".join(ring), colour))
    colours = ["#c0392b", "#8e44ad", "#2c3e50", "#d35400", "#16a085", "#7f4f24"]
    for r in range(routes):
        x, y = rng.uniform(0, 800), rng.uniform(0, 600)
        heading = rng.uniform(0, 2 * math.pi)
        line = []
        for _ in range(points):
            heading += rng.uniform(-0.35, 0.35)
            x, y = x + 2.5 * math.cos(heading), y + 2.5 * math.sin(heading)
            if not 0 < x < 800:
                heading = math.pi - heading
            if not 0 < y < 600:
                heading = -heading
            x, y = min(max(x, 0), 800), min(max(y, 0), 600)
            line.append("%.2f,%.2f" % (x, y))
        out.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="1.5" '
                   'stroke-dasharray="6 3"/>' % (" ".join(line), colours[r % len(colours)]))
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out))


def cpu_seconds(command):
    """Runs `command`; its processor time (user + system) and its peak
    resident memory in MB, or None when it fails."""
    pid = os.fork()
    if pid == 0:
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 1)
            os.dup2(devnull, 2)
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        return None
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def measure(svg, width, height, out_dir, name, runs, svg2png):
    ours_png = os.path.join(out_dir, name + ".svg2png.png")
    theirs_png = os.path.join(out_dir, name + ".rsvg.png")
    ours_cmd = [svg2png, svg, ours_png, str(width), str(height)]
    theirs_cmd = ["rsvg-convert", "-w", str(width), "-h", str(height), "-o", theirs_png, svg]
    ours, theirs = [], []
    for i in range(runs):
        for turn in ((ours_cmd, ours), (theirs_cmd, theirs))[:: 1 if i % 2 == 0 else -1]:
            measured = cpu_seconds(turn[0])
            if measured is None:
                return None
            turn[1].append(measured)
    return (statistics.median(m[0] for m in ours), statistics.median(m[0] for m in theirs),
            os.path.getsize(ours_png), os.path.getsize(theirs_png),
            max(m[1] for m in ours), max(m[1] for m in theirs))


def time_suite_and_paths(args, suite, out_dir, svg2png, report):
    """The 20 suite files, their sums, and the 10,000-path drawing."""
    totals = [0.0, 0.0, 0, 0, 0.0, 0.0]
    for rel in SUITE_FILES:
        svg = os.path.join(suite, rel)
        width, height = png_size(os.path.splitext(svg)[0] + ".png")
        result = measure(svg, width, height, out_dir, rel.replace("/", "_")[:-4], args.runs,
                         svg2png)
        if result is None:
            print("%-58s failed" % rel)
            continue
        report(rel, result)
        totals = [a + b for a, b in zip(totals, result[:4])] + totals[4:]
    print("%-58s %9.1f %9.1f %6.2f %8d %8d %6.2f" % (
        "20 suite files, sums", totals[0] * 1e3, totals[1] * 1e3, totals[0] / totals[1],
        totals[2], totals[3], totals[2] / totals[3]))

    drawing = os.path.join(out_dir, "paths10000.svg")
    write_many_paths(drawing)
    result = measure(drawing, 1000, 1000, out_dir, "paths10000", max(3, args.runs // 3),
                     svg2png)
    if result is None:
        print("10,000 paths: failed")
    else:
        report("10,000-path drawing, 1000 x 1000", result)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--testdata", default=os.environ.get(
        "TESTDATA_DIR", os.path.join(ROOT, "..", "shared", "testdata")))
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--keep", help="folder to leave the pictures in")
    parser.add_argument("--route-map", action="store_true", help="time the dashed-route maps alone")
    args = parser.parse_args()

    svg2png = os.path.join(args.build, "tools", "svg2png", "svg2png")
    suite = os.path.join(args.testdata, "svg", "tests")
    if not os.access(svg2png, os.X_OK):
        sys.exit("no svg2png in %s: build the target svg2png first" % args.build)
    if not shutil.which("rsvg-convert"):
        sys.exit("rsvg-convert not found (Debian package librsvg2-bin)")
    if not args.route_map and not os.path.isdir(suite):
        sys.exit("SVG test suite not found in %s" % suite)

    out_dir = args.keep or tempfile.mkdtemp(prefix="versus_rsvg_")
    os.makedirs(out_dir, exist_ok=True)
    try:
        print("%-58s %9s %9s %6s %8s %8s %6s %7s %7s %6s" % (
            "file", "ours ms", "rsvg ms", "time", "ours B", "rsvg B", "size", "ours MB", "rsvg MB",
            "memory"))

        def report(label, result):
            o, t, ob, tb, om, tm = result
            print("%-58s %9.1f %9.1f %6.2f %8d %8d %6.2f %7.1f %7.1f %6.2f" % (
                label, o * 1e3, t * 1e3, o / t, ob, tb, ob / tb, om, tm, om / tm))

        if not args.route_map:
            time_suite_and_paths(args, suite, out_dir, svg2png, report)
        for name, write, label in (
                ("route_map", write_route_map, "150 regions, 12 dashed routes"),
                ("dashed_routes", write_dashed_routes,
                 "12 regions of 600 segments, 40 dashed routes")):
            drawing = os.path.join(out_dir, name + ".svg")
            write(drawing)
            for width, height in ((800, 600), (3200, 2400)):
                result = measure(drawing, width, height, out_dir, "%s_%d" % (name, width),
                                 max(3, args.runs // 3), svg2png)
                if result is None:
                    print("%s, %d x %d: failed" % (label, width, height))
                else:
                    report("%s, %d x %d" % (label, width, height), result)
    finally:
        if not args.keep:
            shutil.rmtree(out_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
