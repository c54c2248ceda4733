#!/usr/bin/env python3
"""Kills (kill -9) the engine service, its file workers, both of its
launchers, the door of its public socket or the front that holds the
call's connection at random moments of voladm's create, load, save, resize, destroy,
create-image and mount-image, of resize-image of served NTFS, exFAT and FAT32
images holding a large file, and of the check of a disk whose driver died, on
a private engine, and prints per operation and target how many trials left
disks wrong, lost data, or left something behind after the next call. With
--pauses it kills at each of the operation's pause points instead (the calls
stop there for the tests' hooks; a call whose worker or launchers were killed
is then ended too, as the service holds it there).

Run as root (the disks are mounted), from the checkout, after a build:
    scripts/engine_kill_trials.py [--build build] [--trials 30] [--seed N]
                                  [--only NAME] [--pauses]
                                  [--targets service,worker,launchers,door,front]
It takes some minutes and is not part of CI.

What counts, after each kill, the next call (voladm list) and the next
service's clean-up (zeploctl settle):
  disks wrong  a disk the engine lists whose RAM file is missing or of
               another size, that is not mounted on its letter folder, or
               whose file system spans more than its size; a mount on a
               letter folder no disk has
  data lost    a file written before the call no longer reads back (on the
               disk, or in an image the call wrote or read, which must load)
  leftovers    files in the RAM folder no disk holds, markers of saves,
               temporary files beside images or the state, records and
               scratch copies of copies back, mounts or loop devices no disk
               uses
"""

import argparse
import ctypes
import hashlib
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36


class Engine:
    def __init__(self, build, folder):
        self.voladm = os.path.join(build, "bin", "voladm")
        self.zeploctl = os.path.join(build, "engine", "zeploctl")
        self.folder = folder
        self.env = dict(os.environ)
        self.env.update({
            "ZEPLO_ROOT": os.path.join(folder, "root"),
            "ZEPLO_RAM_DIR": os.path.join(folder, "ram"),
            "ZEPLO_DRIVES": os.path.join(folder, "drives"),
            "ZEPLO_MOUNT": "on",
            "QUORLYN_SYSTEM_CONFIG_DIR": os.path.join(folder, "config"),
            # A service as the machine's, whose public socket every user's
            # connection comes through (its door and a front): root's calls
            # on that socket take the same way.
            "ZEPLO_SHARED": "1",
        })
        self.images = os.path.join(folder, "images")
        os.makedirs(self.images)

    def run(self, *args):
        return subprocess.run([self.voladm, *args], env=self.env, capture_output=True,
                              text=True, timeout=300)

    def ctl(self, *args):
        return subprocess.run([self.zeploctl, *args], env=self.env, capture_output=True,
                              text=True, timeout=300)

    def must(self, *args):
        r = self.run(*args)
        if r.returncode != 0:
            raise RuntimeError("voladm %s: %s%s" % (" ".join(args), r.stdout, r.stderr))

    def dump(self):
        r = self.ctl("dump")
        return json.loads(r.stdout) if r.returncode == 0 else None

    def service_pid(self):
        r = self.ctl("status")
        for line in r.stdout.splitlines():
            if line.startswith("pid: "):
                return int(line[5:])
        return None

    def drive(self, letter):
        return os.path.join(self.folder, "drives", letter)

    def image(self, name):
        return os.path.join(self.images, name)


def mount_points():
    points = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            point = line.split(" ")[4]
            points.append(point.encode().decode("unicode_escape"))
    return points


def loop_backings():
    found = []
    for name in os.listdir("/sys/block"):
        try:
            with open("/sys/block/%s/loop/backing_file" % name) as f:
                found.append(f.read().strip())
        except OSError:
            pass
    return found


def file_system_span(path, offset=0):
    """The bytes the file system at `offset` says it spans (0: none known)."""
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            s = f.read(512)
    except OSError:
        return 0
    if len(s) < 512:
        return 0
    bps = struct.unpack_from("<H", s, 11)[0]
    if s[3:11] == b"NTFS    ":
        return struct.unpack_from("<Q", s, 40)[0] * bps
    if s[3:11] == b"EXFAT   ":
        return struct.unpack_from("<Q", s, 72)[0] << s[108]
    if s[82:90] == b"FAT32   ":
        return (struct.unpack_from("<H", s, 19)[0] or struct.unpack_from("<I", s, 32)[0]) * bps
    return 0


def checksum(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


PAYLOAD = os.urandom(3 << 20)
PAYLOAD_SUM = hashlib.sha256(PAYLOAD).hexdigest()


def write_payload(folder):
    with open(os.path.join(folder, "payload.bin"), "wb") as f:
        f.write(PAYLOAD)


def payload_intact(folder):
    try:
        with open(os.path.join(folder, "payload.bin"), "rb") as f:
            return hashlib.sha256(f.read()).hexdigest() == PAYLOAD_SUM
    except OSError:
        return False


LARGE = os.urandom(100 << 20)
LARGE_SUM = hashlib.sha256(LARGE).hexdigest()


def write_large(folder):
    with open(os.path.join(folder, "large.bin"), "wb") as f:
        f.write(LARGE)
        f.flush()
        os.fsync(f.fileno())


def large_intact(folder):
    try:
        with open(os.path.join(folder, "large.bin"), "rb") as f:
            return hashlib.sha256(f.read()).hexdigest() == LARGE_SUM
    except OSError:
        return False


class Trial:
    """One operation's setup, call, check and clean-up."""
    # The program the call runs (voladm unless a trial says otherwise).
    program = "voladm"
    # Where the call stops for the tests' hooks (--pauses).
    pauses = ()
    # Images of the trial's own, removed between trials.
    own_images = ()

    def __init__(self, engine):
        self.e = engine
        self.wrong = self.lost = self.left = 0
        self.notes = []

    def before_call(self):
        """What happens just before the call (the trial's own fault)."""

    def volumes(self):
        d = self.e.dump()
        return d["volumes"] if d else None

    def volume_on(self, letter):
        for v in self.volumes() or []:
            if v["letter"] == letter:
                return v
        return None

    # -- what every trial checks after the next call

    def disks_wrong(self):
        volumes = self.volumes()
        if volumes is None:
            return ["the engine state cannot be read"]
        points = mount_points()
        wrong = []
        held = set()
        for v in volumes:
            name = v["letter"] or str(v["handle"])
            if v["kind"] == "memory":
                if not os.path.exists(v["file"]):
                    wrong.append(name + ": its RAM file is gone")
                    continue
                if os.path.getsize(v["file"]) != v["size"]:
                    wrong.append(name + ": its RAM file is not of its size")
                if file_system_span(v["file"]) > v["size"]:
                    wrong.append(name + ": its file system spans more than its size")
            if v["letter"] and v["formatWord"] & 0xFFFF:
                folder = self.e.drive(v["letter"])
                held.add(folder)
                if folder not in points:
                    wrong.append(name + ": listed but not mounted")
        for point in points:
            if point.startswith(self.e.drive("")) and point not in held:
                wrong.append(point + ": mounted for no disk")
        return wrong

    def leftovers(self):
        volumes = self.volumes() or []
        files = {v["file"] for v in volumes}
        left = []
        ram = os.path.join(self.e.folder, "ram")
        for name in os.listdir(ram) if os.path.isdir(ram) else []:
            if os.path.join(ram, name) not in files:
                left.append("ram/" + name)
        root = os.path.join(self.e.folder, "root")
        for name in os.listdir(root):
            if name.endswith(".pending") or name.startswith(".state.") or \
                    name.startswith("copy-back-"):
                left.append("root/" + name)
        for name in os.listdir(self.e.images):
            if ".zeplo-" in name:
                left.append("images/" + name)
        for backing in loop_backings():
            if backing.startswith(self.e.folder) and backing not in files:
                left.append("loop device of " + backing)
        return left

    def image_loads(self, path):
        """An image the call wrote, if any, loads and holds the payload."""
        if not os.path.exists(path):
            return True
        r = self.e.run("load", path, "--letter", "Q")
        if r.returncode != 0:
            return False
        ok = payload_intact(self.e.drive("Q"))
        self.e.run("destroy", "Q", "--force")
        return ok

    def judge(self):
        """After the kill: the next call, then what it found."""
        self.e.run("list")
        # The next service's clean-up of users' folders runs beside its
        # first calls.
        self.e.ctl("settle")
        wrong = self.disks_wrong()
        lost = self.data_lost()
        left = self.leftovers()
        self.wrong += bool(wrong)
        self.lost += bool(lost)
        self.left += bool(left)
        found = wrong + lost + left
        if found and not self.notes:
            # The service's own account of the first trial that went wrong.
            status = self.e.ctl("status").stdout
            failures = status.split("recent failures:\n", 1)[-1].splitlines()
            found += ["service: " + line.strip() for line in failures[-4:]]
        for what in found:
            if what not in self.notes:
                self.notes.append(what)

    def data_lost(self):
        return []

    def clean(self):
        r = self.e.ctl("reset")
        if r.returncode != 0:
            raise RuntimeError("reset: " + r.stderr)
        # Each trial counts what it left alone.
        for point in mount_points():
            if point.startswith(self.e.drive("")):
                subprocess.run(["umount", "-l", point])
        for folder in ("ram", "root", "images"):
            path = os.path.join(self.e.folder, folder)
            for name in os.listdir(path) if os.path.isdir(path) else []:
                if name.endswith(".pending") or name.startswith(".state.") or \
                        name.startswith("copy-back-") or ".zeplo-" in name or \
                        folder == "ram" or (folder == "images" and name in self.own_images):
                    os.unlink(os.path.join(path, name))


class Create(Trial):
    name = "create"

    def command(self):
        return ["create", "--size", "64M", "--fs", "ntfs", "--letter", "R"]


class Load(Trial):
    name = "load"

    def prepare_once(self):
        self.source = self.e.image("source.img")
        if os.path.exists(self.source):
            os.unlink(self.source)
        self.e.must("create", "--size", "64M", "--fs", "ntfs", "--letter", "P")
        write_payload(self.e.drive("P"))
        self.e.must("save", "P", "--to", self.source)
        self.e.must("destroy", "P")
        self.sum = checksum(self.source)

    def command(self):
        return ["load", self.source, "--letter", "S"]

    def data_lost(self):
        lost = []
        if checksum(self.source) != self.sum:
            lost.append("the loaded image changed")
        if self.volume_on("S") and not payload_intact(self.e.drive("S")):
            lost.append("the loaded disk lacks the payload")
        return lost


class DiskWithPayload(Trial):
    """Operations on a disk that holds the payload."""
    fs = "ntfs"

    def prepare(self):
        self.e.must("create", "--size", "64M", "--fs", self.fs, "--letter", "T")
        write_payload(self.e.drive("T"))

    def data_lost(self):
        if self.volume_on("T") and not payload_intact(self.e.drive("T")):
            return ["the disk lacks the payload"]
        return []


class Save(DiskWithPayload):
    name = "save"

    def command(self):
        return ["save", "T", "--to", self.e.image("saved.img")]

    def data_lost(self):
        lost = super().data_lost()
        if not self.image_loads(self.e.image("saved.img")):
            lost.append("the saved image does not load with the payload")
        return lost


class Resize(DiskWithPayload):
    name = "resize"

    def command(self):
        return ["resize", "T", "--size", "96M"]

    def data_lost(self):
        lost = super().data_lost()
        if self.volume_on("T"):
            saved = self.e.image("resized.img")
            if self.e.run("save", "T", "--to", saved).returncode != 0:
                lost.append("the disk cannot be saved")
            elif not self.image_loads(saved):
                lost.append("its save does not load with the payload")
            if os.path.exists(saved):
                os.unlink(saved)
        else:
            lost.append("the disk is gone")
        return lost


class Destroy(DiskWithPayload):
    name = "destroy"
    fs = "fat32"

    def command(self):
        return ["destroy", "T"]


class CreateImage(Trial):
    name = "create-image"

    def command(self):
        return ["create-image", self.e.image("new.img"), "--size", "64M", "--fs", "ntfs"]

    def data_lost(self):
        path = self.e.image("new.img")
        if not os.path.exists(path):
            return []
        r = self.e.run("load", path, "--letter", "Q")
        ok = r.returncode == 0
        self.e.run("destroy", "Q", "--force")
        os.unlink(path)
        return [] if ok else ["the new image does not load"]


class MountImage(Trial):
    """mount-image of a served image that holds the payload."""
    name = "mount-image"
    pauses = ("mounted",)
    own_images = ("mounted.img",)

    def prepare(self):
        path = self.e.image("mounted.img")
        self.e.must("create-image", path, "--size", "64M", "--fs", "fat32")
        self.e.must("mount-image", path, "--letter", "N")
        write_payload(self.e.drive("N"))
        self.e.must("unmount-image", "N")

    def command(self):
        return ["mount-image", self.e.image("mounted.img"), "--letter", "N"]

    def data_lost(self):
        if self.volume_on("N") and not payload_intact(self.e.drive("N")):
            return ["the mounted image lacks the payload"]
        return []


class ServedResize(Trial):
    """resize-image of a served image that holds a large file."""
    own_images = ("served.img",)

    def __init__(self, engine, fs):
        super().__init__(engine)
        self.fs = fs
        self.name = "resize-image " + fs
        self.pauses = ("unmount", "copy-back", "resize", "resized", "mounted")

    def prepare(self):
        path = self.e.image("served.img")
        self.e.must("create-image", path, "--size", "160M", "--fs", self.fs)
        self.e.must("mount-image", path, "--letter", "M")
        write_large(self.e.drive("M"))

    def command(self):
        return ["resize-image", "M", "--size", "256M"]

    def data_lost(self):
        if not self.volume_on("M"):
            return ["the served disk is gone"]
        if not large_intact(self.e.drive("M")):
            return ["the served disk lacks its large file"]
        return []


class Check(Trial):
    """The check and repair of a disk whose driver died (a served image, or
    an emulated hard disk, whose volume lies at an offset of its file)."""
    program = "zeploctl"
    pauses = ("copy-back",)
    own_images = ("checked.img",)

    def __init__(self, engine, served):
        super().__init__(engine)
        self.served = served
        self.name = "check " + ("served" if served else "hdd")

    def prepare(self):
        if self.served:
            path = self.e.image("checked.img")
            self.e.must("create-image", path, "--size", "160M", "--fs", "fat32")
            self.e.must("mount-image", path, "--letter", "K")
        else:
            self.e.must("create", "--size", "160M", "--fs", "fat32", "--hdd", "--letter", "K")
        write_large(self.e.drive("K"))

    def before_call(self):
        # The driver dies: the next look at the disk checks it.
        v = self.volume_on("K")
        if v and v["driverPid"]:
            os.kill(v["driverPid"], signal.SIGKILL)

    def command(self):
        return ["settle"]

    def data_lost(self):
        if not self.volume_on("K"):
            return ["the checked disk is gone"]
        if not large_intact(self.e.drive("K")):
            return ["the checked disk lacks its large file"]
        return []


def start_call(engine, trial, pause=None):
    """Starts the trial's call; with `pause`, returns once the service has
    stopped the call there (None when the call ended first)."""
    program = engine.zeploctl if trial.program == "zeploctl" else engine.voladm
    if pause is None:
        return subprocess.Popen([program, *trial.command()], env=engine.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reader, writer = os.pipe()
    env = dict(engine.env)
    env.update({"ZEPLO_TEST_PAUSE_AT": pause,
                "ZEPLO_TEST_PAUSE_SIGNAL": "/dev/fd/%d" % writer})
    call = subprocess.Popen([program, *trial.command()], env=env, pass_fds=[writer],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(writer)
    paused = os.read(reader, 1)
    os.close(reader)
    if not paused:
        call.wait(timeout=300)
        return None
    return call


def children_of(pid):
    """The process's children that have not ended: (pid, name, command)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % name, "rb") as f:
                command = f.read()
        except OSError:
            continue
        close = stat.rfind(")")
        fields = stat[close + 2:].split()
        if int(fields[1]) == pid and fields[0] != "Z":
            found.append((int(name), stat[stat.find("(") + 1:close], command))
    return found


def targets_of(service, target):
    """The processes to kill: the service, its file workers, or its
    launchers (its children that run its own program, with whatever they
    cloned that has not run its program yet)."""
    if target == "service":
        return [service]
    try:
        with open("/proc/%d/comm" % service) as f:
            own = f.read().strip()
    except OSError:
        return []
    children = children_of(service)
    doors = [pid for pid, _, command in children if b"--door" in command]
    if target == "door":
        return doors
    if target == "front":
        return [pid for door in doors for pid, _, _ in children_of(door)]
    if target == "worker":
        return [pid for pid, _, command in children if b"--file-worker" in command]
    return [pid for pid, name, _ in children if name == own]


def run_once(engine, trial, target, delay, pause=None):
    """Starts the call, kills the target after `delay` seconds (unless the
    call ended first), or once the call stopped at `pause`, and waits for the
    call's end. True when it killed."""
    engine.run("list")  # the service runs before the call starts
    service = engine.service_pid()
    trial.before_call()
    call = start_call(engine, trial, pause)
    if call is None:
        return False
    killed = False
    doors = set(targets_of(service, "door")) if service else set()
    try:
        call.wait(timeout=0 if pause else delay)
    except subprocess.TimeoutExpired:
        for pid in targets_of(service, target) if service else []:
            try:
                os.kill(pid, signal.SIGKILL)
                killed = True
            except ProcessLookupError:
                pass
        if pause and target != "service":
            # The service holds the call at its pause until its client goes.
            call.kill()
    call.wait(timeout=300)
    if killed and target == "door":
        # The service starts another door at once; connections made while
        # none listens are refused, and those the killed door had not yet
        # taken went with it, which this script does not count.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and \
                not set(targets_of(service, "door")) - doors:
            time.sleep(0.05)
    return killed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--trials", type=int, default=30)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--only", help="one operation, e.g. resize, or a kind: resize-image, check")
    parser.add_argument("--pauses", action="store_true",
                        help="kill at each pause point of the operations that have them")
    parser.add_argument("--targets", default="service,worker,launchers,door,front",
                        help="what is killed, in turn: service, worker, launchers, door, front")
    args = parser.parse_args()
    targets = args.targets.split(",")
    if not targets or any(t not in ("service", "worker", "launchers", "door", "front")
                          for t in targets):
        sys.exit("engine_kill_trials: the targets are service, worker, launchers, door and front")
    if os.geteuid() != 0:
        sys.exit("engine_kill_trials: run as root (the disks are mounted)")
    seed = args.seed if args.seed is not None else random.randrange(1 << 31)
    rng = random.Random(seed)
    # A killed service stays a zombie until the end, as under an init that
    # collects nothing.
    ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    folder = tempfile.mkdtemp(prefix="zeplo-kills-")
    engine = Engine(os.path.abspath(args.build), folder)
    print("seed %d, %d trials an operation, in %s" % (seed, args.trials, folder))
    print("%-19s %-9s %6s %12s %10s %10s" % ("operation", "target", "kills", "disks wrong",
                                             "data lost", "leftovers"))
    totals = [0, 0, 0]
    try:
        engine.ctl("admin", "on")
        kinds = [lambda e, kind=kind: kind(e)
                 for kind in (Create, Load, Save, Resize, Destroy, CreateImage, MountImage)]
        kinds += [lambda e, fs=fs: ServedResize(e, fs) for fs in ("ntfs", "exfat", "fat32")]
        kinds += [lambda e, served=served: Check(e, served) for served in (False, True)]
        trials = [(kind(engine), target) for target in targets for kind in kinds]
        for trial, target in trials:
            if args.only and args.only != trial.name and \
                    not trial.name.startswith(args.only + " "):
                continue
            if args.pauses and not trial.pauses:
                continue
            if hasattr(trial, "prepare_once"):
                trial.prepare_once()
            # How long the call takes undisturbed: the kills fall within it.
            if hasattr(trial, "prepare"):
                trial.prepare()
            trial.before_call()
            start = time.monotonic()
            undisturbed = start_call(engine, trial)
            undisturbed.wait(timeout=300)
            span = time.monotonic() - start
            trial.clean()
            kills = 0
            moments = [(None, rng.uniform(0, span)) for _ in range(args.trials)]
            if args.pauses:
                moments = [(pause, 0) for pause in trial.pauses]
            for pause, delay in moments:
                if hasattr(trial, "prepare"):
                    trial.prepare()
                kills += run_once(engine, trial, target, delay, pause)
                trial.judge()
                trial.clean()
            print("%-19s %-9s %6d %12d %10d %10d" % (trial.name, target, kills, trial.wrong,
                                                     trial.lost, trial.left))
            for note in trial.notes[:8]:
                print("    " + note)
            totals[0] += trial.wrong
            totals[1] += trial.lost
            totals[2] += trial.left
    finally:
        engine.ctl("reset")
        engine.ctl("stop")
        for point in mount_points():
            if point.startswith(folder):
                subprocess.run(["umount", "-l", point])
        while True:
            try:
                if os.waitpid(-1, os.WNOHANG)[0] == 0:
                    break
            except ChildProcessError:
                break
        shutil.rmtree(folder, ignore_errors=True)
    return 0 if totals == [0, 0, 0] else 1


if __name__ == "__main__":
    sys.exit(main())
