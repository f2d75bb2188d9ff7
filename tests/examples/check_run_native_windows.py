#!/usr/bin/env python3
"""Runs the native example of the Windows build under wine through its runner
(examples/run_native_windows.sh), as a user would, and checks what comes out
and what is left: twice, each with HOME and TMPDIR in fresh folders, in a
process group of its own as a terminal's job, and with a mark in the
environment that every process of the run inherits (wine's and the Windows
programs' included). A stand-in rm, first in PATH, holds the runner's
removal of its folder back a moment, so that a signal can be sent while it
runs.

- A whole run: exit status 0, the example's indicator and summary, and the
  peer's line that the relay asked it for daily bars.
- A run interrupted by a terminal's Ctrl-C (SIGINT to the whole group) while
  the quote relay runs (the peer held stopped so that the run cannot end
  first), again while the runner ends the prefix's programs, and again while
  it removes its folder: exit status 130.

After each, no process carries the run's mark, its temporary folder is
empty (the relay, the data server, wine's server and the peer have ended, the
wine prefix is removed) and so is its HOME.

Usage: check_run_native_windows.py <source folder> <build folder> <windows build folder>
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid


def marked(mark):
    """The processes whose environment carries the mark: {pid: command line}."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if mark not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                found[int(pid)] = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:  # gone meanwhile, or a zombie
            continue
    return found


def send(pid, signum):
    """Sends the signal unless the process has gone meanwhile."""
    try:
        os.kill(pid, signum)
    except ProcessLookupError:
        pass


def wait_for(what, mark, seconds=90):
    """The pid of the first marked process whose command line holds `what`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for pid, command in marked(mark).items():
            if what in command:
                return pid
        time.sleep(0.05)
    raise AssertionError("no process of the run with %r in its command line within %d s" % (what, seconds))


# rm, held back a moment once it has left its mark.
STAND_IN_RM = """#!/bin/bash
: > "$VQ_RM_STARTED"
sleep 1
exec /bin/rm "$@"
"""


class Run:
    """One run of the runner in a fresh folder, with its mark."""

    def __init__(self, source, build, windows_build):
        self.folder = tempfile.mkdtemp(prefix="run-native-windows-")
        self.home, self.tmp, bin_folder = (os.path.join(self.folder, n) for n in ("home", "tmp", "bin"))
        for path in (self.home, self.tmp, bin_folder):
            os.mkdir(path)
        with open(os.path.join(bin_folder, "rm"), "w") as f:
            f.write(STAND_IN_RM)
        os.chmod(os.path.join(bin_folder, "rm"), 0o700)
        self.rm_started = os.path.join(self.folder, "rm-started")
        self.mark = "VQ_RUN_MARK=%s" % uuid.uuid4().hex
        key, value = self.mark.split("=")
        env = dict(os.environ, HOME=self.home, TMPDIR=self.tmp, VQ_RM_STARTED=self.rm_started,
                   PATH=bin_folder + ":" + os.environ["PATH"], **{key: value})
        for name in ("WINEPREFIX", "WINEDLLOVERRIDES", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            env.pop(name, None)
        self.process = subprocess.Popen(
            ["bash", os.path.join(source, "examples", "run_native_windows.sh"), windows_build, build],
            env=env, cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            errors="replace", start_new_session=True)
        self.mark = self.mark.encode()

    def interrupt(self):
        """A terminal's Ctrl-C: SIGINT to the run's whole process group."""
        try:
            os.killpg(self.process.pid, signal.SIGINT)
        except ProcessLookupError:
            pass

    def wait_for_removal(self, on_the_way=None, seconds=90):
        """True once the runner's rm has started. Before that, interrupts
        the run once when `on_the_way` first holds."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.process.poll() is None:
            if os.path.exists(self.rm_started):
                return True
            if on_the_way is not None and on_the_way():
                self.interrupt()
                on_the_way = None
            time.sleep(0.02)
        return os.path.exists(self.rm_started)

    def finish(self):
        """Waits for the runner and its output's end; gives its status and
        output. When that takes too long, the runner and every process of the
        run are killed (what is left then is listed first), and the status is
        None."""
        try:
            out, _ = self.process.communicate(timeout=150)
            status = self.process.returncode
        except subprocess.TimeoutExpired:
            # Whatever of the run still holds the output open would keep a
            # plain wait for its end waiting for ever.
            print("the runner or its output did not end within 150 s; of the run there were: %s"
                  % marked(self.mark))
            self.process.kill()
            for pid in marked(self.mark):
                send(pid, signal.SIGKILL)
            out, _ = self.process.communicate(timeout=30)
            status = None
        print(out, end="")
        return status, out

    def leftovers(self):
        failures = []
        left = marked(self.mark)
        if left:
            failures.append("processes of the run left: %s" % left)
        if os.listdir(self.tmp):
            failures.append("left in the temporary folder: %s" % os.listdir(self.tmp))
        # wine's menu builder would write menu and file-type folders here.
        home = [os.path.relpath(os.path.join(root, n), self.home)
                for root, dirs, files in os.walk(self.home) for n in dirs + files]
        if home:
            failures.append("left in HOME: %s" % sorted(home))
        for pid in left:  # never leave them behind, whatever the check says
            send(pid, signal.SIGKILL)
        shutil.rmtree(self.folder, ignore_errors=True)
        return failures


def whole_run(source, build, windows_build):
    run = Run(source, build, windows_build)
    status, out = run.finish()
    failures = [] if status == 0 else ["the runner ended with %s" % status]
    for line in ("Indicator:", "Orders: ", "Final positions:"):
        if line not in out:
            failures.append("no %r in its output" % line)
    served = re.search(r"^data server: (\d+) request\(s\), (\d+) for daily bars$", out, re.M)
    if served is None or int(served.group(2)) == 0:
        failures.append("the peer does not say it served daily bars")
    return failures + run.leftovers()


def interrupted_run(source, build, windows_build):
    run = Run(source, build, windows_build)
    failures = []
    peer = None
    try:
        # Once wine runs, the peer has said where it listens: stop it, so
        # that the run waits for it until the interrupt.
        wait_for("/usr/lib/wine/", run.mark)
        peer = wait_for("tamber_market_peer", run.mark)
        os.kill(peer, signal.SIGSTOP)
        wait_for("Halvorn.exe", run.mark)
    except AssertionError as e:
        failures.append(str(e))
    finally:
        run.interrupt()
        if peer is not None:
            send(peer, signal.SIGCONT)
    # Again while the clean-up ends the prefix's programs (when the test
    # sees that step: it may be over between two looks), and while it
    # removes the prefix.
    if run.wait_for_removal(on_the_way=lambda: any(
            "end-wine-prefix.sh" in command for command in marked(run.mark).values())):
        run.interrupt()
    else:
        failures.append("the runner never removed its folder")
    status, _ = run.finish()
    if status != 130:
        failures.append("the interrupted runner ended with %s" % status)
    return failures + run.leftovers()


def main():
    source, build, windows_build = sys.argv[1:4]
    failures = []
    for check in (whole_run, interrupted_run):
        print("--- %s" % check.__name__)
        failures += ["%s: %s" % (check.__name__, failure) for failure in check(source, build, windows_build)]
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
