#!/usr/bin/env python3
"""Times stand-in starts for scripts/bench.

standin_start.py BUILD_DIR RUNS TARGET_MS

Each run starts BUILD_DIR/zelk-standin with a temporary state directory (in a TMPDIR of its own,
checked empty after the stop) and times it from the start to the first answered sign-in: the
stand-in prints "listening on URL" only once every route is ready, so the sign-in (GET
/api/auth/login, answered 302 with the session cookie) is sent as soon as that line is read.
Then `zelk-standin exec -- zelk api list` is timed from start to exit. Prints the medians and
exits 1 when the sign-in median is not under TARGET_MS or a run leaves something behind.
"""
import http.client
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def start_to_sign_in(standin, env):
    began = time.perf_counter()
    proc = subprocess.Popen([standin], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    try:
        line = proc.stdout.readline().decode()
        if not line.startswith("listening on http://"):
            raise RuntimeError("zelk-standin did not start: %r" % line)
        listening = time.perf_counter()
        port = int(line.strip().rsplit(":", 1)[1])
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        conn.request("GET", "/api/auth/login")
        answer = conn.getresponse()
        answer.read()
        signed_in = time.perf_counter()
        conn.close()
        if answer.status != 302 or "zelk_session=" not in (answer.getheader("Set-Cookie") or ""):
            raise RuntimeError("sign-in answered %d" % answer.status)
    finally:
        proc.terminate()
        proc.wait()
    return (listening - began) * 1000, (signed_in - began) * 1000


def exec_api_list(standin, zelk, env):
    began = time.perf_counter()
    done = subprocess.run([standin, "exec", "--", zelk, "api", "list"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    took = (time.perf_counter() - began) * 1000
    if done.returncode != 0:
        raise RuntimeError("exec -- zelk api list exited %d: %s" % (done.returncode, done.stderr.decode()))
    return took


def main():
    build, runs, target = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    standin, zelk = os.path.join(build, "zelk-standin"), os.path.join(build, "zelk")
    tmp = tempfile.mkdtemp()
    env = dict(os.environ, TMPDIR=tmp)
    for name in ("ZELK_API_KEY", "ZELK_SESSION_TOKEN", "ZELK_CONTEXT", "ZELK_TEAM_ID"):
        env.pop(name, None)
    left = []
    try:
        starts = []
        for _ in range(runs):
            starts.append(start_to_sign_in(standin, env))
            left += os.listdir(tmp)
        execs = []
        for _ in range(runs):
            execs.append(exec_api_list(standin, zelk, env))
            left += os.listdir(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    listening = statistics.median(s[0] for s in starts)
    signed_in = statistics.median(s[1] for s in starts)
    print("  start to listening:            median %7.1f  (min %.1f, max %.1f)"
          % (listening, min(s[0] for s in starts), max(s[0] for s in starts)))
    print("  start to first answered sign-in: median %7.1f  (min %.1f, max %.1f; target under %.0f)"
          % (signed_in, min(s[1] for s in starts), max(s[1] for s in starts), target))
    print("  exec -- zelk api list, start to exit: median %7.1f  (min %.1f, max %.1f)"
          % (statistics.median(execs), min(execs), max(execs)))
    if left:
        print("left behind in TMPDIR: %s" % sorted(set(left)), file=sys.stderr)
    if signed_in >= target:
        print("stand-in start target missed", file=sys.stderr)
    return 1 if left or signed_in >= target else 0


if __name__ == "__main__":
    sys.exit(main())
