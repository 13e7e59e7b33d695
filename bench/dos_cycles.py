#!/usr/bin/env python3
"""How fast a PC the DOS intro needs: the lowest DOSBox fixed cycle count at
which every frame of every phase makes its vertical retrace.

Runs the measuring build (build/dos/measure/SUNBRIAR.COM, which counts the
retraces each frame missed against the interval timer and writes SPEED.TXT)
in DOSBox with a sound card at 220, a 386 and the normal core, and searches
the cycle count by bisection. Needs no display (SDL's dummy drivers).

    bench/dos_cycles.py [--com FILE] [--low N] [--high N] [--step N]
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

TOP = pathlib.Path(__file__).resolve().parent.parent
LINE = re.compile(r"phase (\d): frames (\d+), missed (\d+), worst (\d+), longest work (\d+) us")

CONFIG = """\
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize=16
captures={capture}
[render]
frameskip=0
aspect=false
scaler=none
[cpu]
core=normal
cputype=386
cycles=fixed {cycles}
[mixer]
nosound=false
rate=44100
[gus]
gus=true
gusbase=220
gusrate=44100
[sblaster]
sbtype=none
[speaker]
pcspeaker=false
tandy=off
disney=false
[midi]
mpu401=none
[dos]
xms=false
ems=false
umb=false
[autoexec]
mount c "{drive}"
c:
SUNBRIAR.COM > OUT.TXT
exit
"""


def trial(com, cycles):
    """Runs the measuring build at `cycles`; returns the phases' figures."""
    with tempfile.TemporaryDirectory(prefix="sunbriar-cycles-") as tmp:
        drive = pathlib.Path(tmp, "c")
        drive.mkdir()
        pathlib.Path(tmp, "capture").mkdir()
        shutil.copy(com, drive / "SUNBRIAR.COM")
        conf = pathlib.Path(tmp, "dosbox.conf")
        conf.write_text(CONFIG.format(cycles=cycles, drive=drive, capture=pathlib.Path(tmp, "capture")))
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        subprocess.run(["dosbox", "-conf", str(conf), "-noconsole", "-exit"], env=env, cwd=tmp,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=False)
        report = drive / "SPEED.TXT"
        if not report.exists():
            sys.exit(f"dos_cycles: no SPEED.TXT at {cycles} cycles: did the program run?")
        phases = [tuple(int(v) for v in m.groups()) for m in LINE.finditer(report.read_text())]
        if len(phases) != 3:
            sys.exit(f"dos_cycles: unreadable SPEED.TXT at {cycles} cycles:\n{report.read_text()}")
        return phases


def show(cycles, phases):
    parts = [f"phase {p}: {missed} missed in {frames} frames, longest work {us} us"
             for p, frames, missed, _, us in phases]
    print(f"{cycles:6d} cycles: " + "; ".join(parts), flush=True)


def makes_every_retrace(com, cycles):
    phases = trial(com, cycles)
    show(cycles, phases)
    return all(missed == 0 for _, _, missed, _, _ in phases)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--com", default=str(TOP / "build/dos/measure/SUNBRIAR.COM"),
                    help="the measuring build (default: %(default)s)")
    ap.add_argument("--low", type=int, default=2000, help="lowest cycle count tried")
    ap.add_argument("--high", type=int, default=40000, help="highest cycle count tried")
    ap.add_argument("--step", type=int, default=100, help="precision of the answer")
    a = ap.parse_args()
    if shutil.which("dosbox") is None:
        sys.exit("dos_cycles: dosbox is not installed (apt-get install dosbox)")
    if not pathlib.Path(a.com).exists():
        sys.exit(f"dos_cycles: {a.com} is missing: build the project first")

    low, high = a.low, a.high   # low fails (or is untested), high passes
    if not makes_every_retrace(a.com, high):
        sys.exit(f"dos_cycles: frames are missed even at {high} cycles")
    while high - low > a.step:
        mid = (low + high) // 2 // a.step * a.step
        if mid <= low:
            mid = low + a.step
        if makes_every_retrace(a.com, mid):
            high = mid
        else:
            low = mid
    print(f"lowest fixed cycles at which every phase makes every retrace: {high}")


if __name__ == "__main__":
    main()
