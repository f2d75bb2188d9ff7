# Shared set-up of the module's tests. Each CTest test runs one test function
# in a process of its own: before anything imports the module, HOME points at
# a fresh folder (removed at exit) and the time zone is pinned, as for the
# C++ tests; the built module is put first on the import path.
import atexit
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pytest

_HOME = tempfile.mkdtemp(prefix="tamber-home-")
os.environ["HOME"] = _HOME
os.environ["TZ"] = "Asia/Shanghai"
time.tzset()
atexit.register(shutil.rmtree, _HOME, True)

MODULE_DIR = os.environ.get("TAMBER_MODULE_DIR", "")
if MODULE_DIR:
    sys.path.insert(0, MODULE_DIR)


def free_tcp_address():
    """A tcp:// address on loopback whose port was free a moment ago."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "tcp://127.0.0.1:%d" % s.getsockname()[1]


class DataPeer:
    """The test data server (data_peer.cpp) as a child process."""

    def __init__(self):
        self.address = free_tcp_address()
        self.collector = free_tcp_address()
        self.process = subprocess.Popen(
            [os.environ["TAMBER_DATA_PEER"], self.address, self.collector],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        assert line == "ready", "data peer did not start: %r" % line

    def finish(self):
        """Ends the peer; the "servant/function" of every request answered and
        "collected" with the number of results the collector received."""
        if self.process.stdin:
            self.process.stdin.close()
        out = self.process.stdout.read()
        assert self.process.wait(timeout=30) == 0
        return out.split()


@pytest.fixture
def peer():
    p = DataPeer()
    yield p
    if p.process.poll() is None:
        p.finish()


@pytest.fixture
def tamber():
    import tamber as module
    return module


def _child(code):
    env = dict(os.environ)
    env["HOME"] = tempfile.mkdtemp(prefix="tamber-child-", dir=_HOME)
    prelude = "import sys; sys.path.insert(0, %r)\n" % MODULE_DIR
    return [sys.executable, "-c", prelude + code], env


def run_script(code, timeout=60):
    """Runs Python code in a fresh interpreter with this test's environment
    and a HOME of its own; gives the completed process."""
    args, env = _child(code)
    return subprocess.run(args, env=env, capture_output=True, errors="replace", text=True, timeout=timeout)


def start_script(code):
    """Starts Python code as run_script does, without waiting: gives the
    process, its standard output and error as text pipes."""
    args, env = _child(code)
    return subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, errors="replace",
                            text=True)


def wait_for_line(child, text):
    """Reads a started script's output up to a line that is `text`; False at
    its end."""
    for line in child.stdout:
        if line.strip() == text:
            return True
    return False


def interrupt_after_start(child):
    """Sends SIGINT to a started script 1 s after its line "started" and
    checks it ends within 5 s of the signal (a second, give or take the
    machine's load) with status 0; gives its standard output and error."""
    try:
        assert wait_for_line(child, "started")
        time.sleep(1.0)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, err = child.communicate(timeout=5)
        assert time.monotonic() - sent < 5
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert child.returncode == 0, err
    return out, err
