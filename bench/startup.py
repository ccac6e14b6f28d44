#!/usr/bin/env python3
"""Cold start of halvo-core to its health.check reply: every desktop action
pays this. Prints median and p95 over N runs (fresh and migrated database),
the peak RSS, and the cost of starting /bin/true on this machine."""
import os, statistics, subprocess, sys, tempfile, time

CORE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "bin", "halvo-core")
RUNS = int(os.environ.get("RUNS", "50"))
REQ = b'{"id":1,"method":"health.check"}\n'


def timed(argv, env=None, stdin=b""):
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    p.stdin.write(stdin)
    p.stdin.close()
    line = p.stdout.readline()
    t1 = time.perf_counter()
    p.stdout.read()
    p.wait()
    return (t1 - t0) * 1000, line


def stats(xs):
    xs = sorted(xs)
    return statistics.median(xs), xs[min(len(xs) - 1, int(round(0.95 * (len(xs) - 1))))]


def main():
    tmp = tempfile.mkdtemp(prefix="halvo-bench-")
    env = dict(os.environ, HOME=tmp, XDG_CONFIG_HOME=tmp, HALVO_VAULT_DIR=os.path.join(tmp, "vault"))
    floor = [timed(["/bin/true"])[0] for _ in range(RUNS)]
    fresh = []
    for i in range(RUNS):
        e = dict(env, HALVO_DB=os.path.join(tmp, f"fresh{i}.db"))
        ms, line = timed([CORE], e, REQ)
        assert b'"halvo-core"' in line, line
        fresh.append(ms)
    e = dict(env, HALVO_DB=os.path.join(tmp, "migrated.db"))
    timed([CORE], e, REQ)
    migrated = [timed([CORE], e, REQ)[0] for _ in range(RUNS)]
    # Peak RSS through /usr/bin/time: a child forked from Python would count
    # Python's own pages before exec.
    rss_kib = 0
    for _ in range(5):
        p = subprocess.run(["/usr/bin/time", "-f", "%M", CORE], input=REQ, env=e, capture_output=True)
        rss_kib = max(rss_kib, int(p.stderr.strip().splitlines()[-1]))
    fm, fp = stats(floor)
    print(f"process floor (/bin/true)      median {fm:6.2f} ms  p95 {fp:6.2f} ms")
    m, p = stats(fresh)
    print(f"health.check, fresh database   median {m:6.2f} ms  p95 {p:6.2f} ms")
    m, p = stats(migrated)
    print(f"health.check, migrated database median {m:6.2f} ms  p95 {p:6.2f} ms  ratio to floor {m / fm:4.2f}x (target <= 1.5x)")
    print(f"peak RSS of any child          {rss_kib / 1024:6.2f} MiB (target < 10 MiB)")


if __name__ == "__main__":
    main()
