"""scripts/test-windows.sh, the Windows suite's runner, on a tree of the
test's own: its clean-up (the wine prefix's programs ended, its run folder
removed) and what it leaves in HOME.

The tree holds the real runner and scripts/end-wine-prefix.sh beside a
stand-in scripts/windows-deps.sh; stand-ins for cmake and ctest come first
in PATH. The stand-in ctest does what the suite's tests do to HOME and
TMPDIR: it runs a wine program in the runner's prefix (wineboot, which sets
the prefix up), then waits as a long test would. A stand-in rm holds the
clean-up's removal back a moment, so that a signal can be sent while it
runs. Each run has HOME and TMPDIR in fresh folders, runs in a process
group of its own, as a terminal's job does, and has a mark in its
environment that every process of it inherits, wine's included.
"""

import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest
import uuid

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
WINE = "/usr/lib/wine/wine64"

STUBS = {
    "scripts/windows-deps.sh": "echo /nonexistent-windows-deps\n",
    "bin/cmake": "exit 0\n",
    # A wine program in the prefix, then a wait that only a signal ends.
    "bin/ctest": 'timeout 240 %s wineboot --init > /dev/null 2>&1 || exit 1\n'
                 ': > "$VQ_MARKS/ctest-waits"\n'
                 "sleep 300\n" % WINE,
    "bin/rm": ': > "$VQ_MARKS/rm-started"\n'
              "sleep 1\n"
              'exec /bin/rm "$@"\n',
}


def marked(mark):
    """The pids of the processes whose environment carries the mark."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if mark in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:  # gone meanwhile, or a zombie
            continue
    return found


class Run:
    """The runner started in a fresh tree, HOME and TMPDIR of its own."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="windows-suite-script-")
        tree = os.path.join(self.folder, "tree")
        for name in ("scripts/test-windows.sh", "scripts/end-wine-prefix.sh"):
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            shutil.copy(os.path.join(SOURCE, name), os.path.join(tree, name))
        for name, body in STUBS.items():
            path = os.path.join(tree, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("#!/bin/bash\n" + body)
            os.chmod(path, stat.S_IRWXU)
        self.home, self.tmp, self.marks = (os.path.join(self.folder, n) for n in ("home", "tmp", "marks"))
        for path in (self.home, self.tmp, self.marks):
            os.mkdir(path)
        self.mark = "VQ_RUN_MARK=%s" % uuid.uuid4().hex
        key, value = self.mark.split("=")
        env = dict(os.environ, HOME=self.home, TMPDIR=self.tmp, VQ_MARKS=self.marks,
                   PATH=os.path.join(tree, "bin") + ":" + os.environ["PATH"], **{key: value})
        for name in ("WINEPREFIX", "WINEDLLOVERRIDES", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            env.pop(name, None)
        self.process = subprocess.Popen(["bash", os.path.join(tree, "scripts", "test-windows.sh")], env=env,
                                        cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        self.mark = self.mark.encode()

    def wait_for_mark(self, name, seconds):
        """True once the stand-in has left the mark `name`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if os.path.exists(os.path.join(self.marks, name)):
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def interrupt(self):
        """A terminal's Ctrl-C: SIGINT to the run's whole process group."""
        try:
            os.killpg(self.process.pid, signal.SIGINT)
        except ProcessLookupError:
            pass

    def finish(self):
        """The runner's exit status and output; None when it did not end
        within its time (it and every process of the run are then killed)."""
        try:
            out, _ = self.process.communicate(timeout=120)
            return self.process.returncode, out.decode(errors="replace")
        except subprocess.TimeoutExpired:
            for pid in marked(self.mark):
                os.kill(pid, signal.SIGKILL)
            out, _ = self.process.communicate(timeout=30)
            return None, out.decode(errors="replace")

    def close(self):
        for pid in marked(self.mark):  # never leave them behind, whatever the checks say
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.folder, ignore_errors=True)


def contents(folder):
    """Every path under `folder`, relative to it."""
    found = []
    for root, dirs, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, n), folder) for n in dirs + files]
    return sorted(found)


@unittest.skipUnless(os.access(WINE, os.X_OK), "wine is not installed")
class WindowsSuiteScript(unittest.TestCase):
    def test_ctrl_c_during_the_run_and_again_during_its_clean_up_leaves_nothing_behind(self):
        run = Run()
        self.addCleanup(run.close)
        self.assertTrue(run.wait_for_mark("ctest-waits", 240), "the stand-in ctest did not reach its wait")
        run.interrupt()
        removing = run.wait_for_mark("rm-started", 60)
        run.interrupt()  # while the prefix is being removed
        status, out = run.finish()
        self.assertTrue(removing, "the clean-up never removed the run's folder:\n" + out)
        self.assertEqual(status, 130, out)
        self.assertEqual(marked(run.mark), [], "processes of the run left")
        self.assertEqual(contents(run.tmp), [], "left in TMPDIR")
        # wine's menu builder would write menu and file-type folders here.
        self.assertEqual(contents(run.home), [], "left in HOME")


if __name__ == "__main__":
    unittest.main()
