#!/usr/bin/env python3
"""Cold start of halvo-core to its health.check reply: every desktop action
pays this. Prints median and p95 over N runs (fresh and migrated database),
the peak RSS, and floors measured in the same run: /bin/true; the floor, a
bare program that loads the core's libraries (SQLite, RE2, libssh, OpenSSL,
fmt) as Debian's shared objects and exits (the honest floor for a C++
program of this shape); and a bare program linked as the core is, which
loads only what the core still loads when it carries some of those
libraries inside (static archives). The core's own share is its migrated
start minus the floor (target: under 1 ms); its share above the second bare
program is printed beside it.

usage: bench/startup.py [halvo-core [bench_link_floor [bench_link_floor_loaded]]]   RUNS=50"""
import os, re, statistics, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.path.join(HERE, "..", "build", "bin")
CORE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(BIN, "halvo-core")
FLOOR = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(CORE), "bench_link_floor")
LOADED = sys.argv[3] if len(sys.argv) > 3 else FLOOR + "_loaded"
# A library the core carries inside, by a symbol the core cannot do without.
CARRIED = {"libsqlite3": "sqlite3_open_v2", "libre2": "re2::RE2::RE2", "libssh": "ssh_new",
           "libcrypto": "EVP_MD_fetch", "libz": "deflate"}
RUNS = int(os.environ.get("RUNS", "50"))
REQ = b'{"id":1,"method":"health.check"}\n'


def timed(argv, env=None, stdin=b""):
    """Wall time from start to the first output line (or to the end of
    output for a program that writes none)."""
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


def libraries(path):
    """The shared libraries the loader maps for a program, by file name."""
    out = subprocess.run(["ldd", path], capture_output=True, text=True, check=True).stdout
    return sorted({os.path.basename(m.group(1)) for m in re.finditer(r"=> (\S+)", out)})


def check_floors():
    """The floor must load the core's libraries, no more: each library it
    loads that the core does not must be one the core carries inside."""
    core, floor, loaded = libraries(CORE), libraries(FLOOR), libraries(LOADED)
    if loaded != core:
        sys.exit(f"the second bare program does not load what the core loads:\n core  {core}\n bare  {loaded}")
    if not set(core) <= set(floor):
        sys.exit(f"the floor program misses libraries the core loads: {sorted(set(core) - set(floor))}")
    symbols = subprocess.run(["nm", "-C", CORE], capture_output=True, text=True, check=True).stdout
    for lib in set(floor) - set(core):
        stem = lib.split(".so")[0]
        if stem not in CARRIED or not re.search(rf" T {re.escape(CARRIED[stem])}\b", symbols):
            sys.exit(f"the floor program loads {lib}, which the core neither loads nor carries")
    return sorted(lib.split(".so")[0] for lib in set(floor) - set(core))


def main():
    for program in (FLOOR, LOADED):
        if not os.path.exists(program):  # built with the benchmarks; build it when only the core was
            subprocess.run(["cmake", "--build", os.path.join(os.path.dirname(CORE), ".."), "--target",
                            os.path.basename(program)], check=True, stdout=subprocess.DEVNULL)
    carried = check_floors()
    tmp = tempfile.mkdtemp(prefix="halvo-bench-")
    env = dict(os.environ, HOME=tmp, XDG_CONFIG_HOME=tmp, HALVO_VAULT_DIR=os.path.join(tmp, "vault"))
    fresh = []
    for i in range(RUNS):
        e = dict(env, HALVO_DB=os.path.join(tmp, f"fresh{i}.db"))
        ms, line = timed([CORE], e, REQ)
        assert b'"halvo-core"' in line, line
        fresh.append(ms)
    e = dict(env, HALVO_DB=os.path.join(tmp, "migrated.db"))
    timed([CORE], e, REQ)
    true, floor, loaded, migrated = [], [], [], []
    for _ in range(RUNS):  # interleaved, so drift in the machine's load hits all alike
        true.append(timed(["/bin/true"])[0])
        floor.append(timed([FLOOR])[0])
        loaded.append(timed([LOADED])[0])
        migrated.append(timed([CORE], e, REQ)[0])
    # Peak RSS through /usr/bin/time: a child forked from Python would count
    # Python's own pages before exec.
    rss_kib = 0
    for _ in range(5):
        p = subprocess.run(["/usr/bin/time", "-f", "%M", CORE], input=REQ, env=e, capture_output=True)
        rss_kib = max(rss_kib, int(p.stderr.strip().splitlines()[-1]))
    tm, tp = stats(true)
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs, {RUNS} runs each")
    print(f"process floor (/bin/true)          median {tm:6.2f} ms  p95 {tp:6.2f} ms")
    fm, fp = stats(floor)
    print(f"bare program, the core's libraries median {fm:6.2f} ms  p95 {fp:6.2f} ms  {fm / tm:4.2f}x /bin/true"
          " (the floor: all as shared objects)")
    lm, lp = stats(loaded)
    print(f"bare program, what the core loads  median {lm:6.2f} ms  p95 {lp:6.2f} ms  {lm / tm:4.2f}x /bin/true"
          f" (carried inside the core: {', '.join(carried) or 'none'})")
    m, p = stats(fresh)
    print(f"health.check, fresh database       median {m:6.2f} ms  p95 {p:6.2f} ms")
    m, p = stats(migrated)
    print(f"health.check, migrated database    median {m:6.2f} ms  p95 {p:6.2f} ms  {m / tm:4.2f}x /bin/true, "
          f"{m / fm:4.2f}x bare program")
    share = m - fm
    print(f"core's own share (migrated - bare) {share:6.2f} ms (target < 1 ms) {'OK' if share < 1 else 'MISSED'};"
          f" above the second bare program {m - lm:5.2f} ms")
    print(f"peak RSS of any child              {rss_kib / 1024:6.2f} MiB (target < 10 MiB)")


if __name__ == "__main__":
    main()
