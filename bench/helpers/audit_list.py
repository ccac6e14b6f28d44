#!/usr/bin/env python3
"""Helper of bench/audit_list.sh.

  seed DB [ROWS]   fill a migrated database with inventory and ROWS
                   operation-log rows (default 100000) shaped like a busy
                   installation: mostly short summaries, some full 2000-byte
                   ones, a tenth of the rows without a server.
  plans DB         the query plan of every request the timing sends and of
                   each single filter; flags a scan of the whole table or a
                   temporary sort (exit status 1).
  time CORE DB     cold start to first reply of health.check and of the
                   audit.list requests, interleaved, RUNS times each.
"""
import json, os, random, sqlite3, statistics, subprocess, sys, tempfile, time, uuid
from datetime import datetime, timedelta, timezone

BENCH_SERVER = "00000000-0000-4000-8000-000000000001"  # the server the filtered request names

# The filters the timing sends: the audit page's unfiltered newest-first page,
# the SSH page's probe (operation_type) and two combinations.
REQUESTS = [
    ("audit.list unfiltered", {}),
    ("audit.list operation_type", {"operation_type": "ssh.exec"}),
    ("audit.list server_id+status", {"server_id": BENCH_SERVER, "status": "success"}),
    ("audit.list status+risk_level", {"status": "failed", "risk_level": "high"}),
]
SINGLE_VALUES = {"server_id": BENCH_SERVER, "customer_id": "c", "project_id": "p", "actor_type": "agent",
                 "actor_id": "u-1", "agent_name": "HalvoAgent", "task_id": "sess_17", "operation_type": "ssh.exec",
                 "status": "failed", "risk_level": "high"}

# ListOperationLogs in core/internal/store/audit.cpp builds its statement
# this way (keep in step): the first given filter in this order leads (status
# with the risk level when both are given), the others are written with "+"
# so that no other index is used.
FILTER_COLUMNS = ["server_id", "customer_id", "project_id", "actor_type", "actor_id", "agent_name", "task_id",
                  "operation_type", "status", "risk_level"]
BY_SELECTIVITY = ["task_id", "server_id", "project_id", "customer_id", "actor_id", "operation_type", "agent_name",
                  "status", "risk_level", "actor_type"]
LIST_SQL = """SELECT o.id, o.actor_type, o.actor_id, o.agent_name, o.task_id,
       o.server_id, COALESCE(s.name, o.server_label), o.customer_id, c.name, o.project_id, p.name,
       o.operation_type, o.command, o.source_path, o.target_path, o.exit_code,
       o.stdout_summary, o.stderr_summary, o.status, o.risk_level, o.reason,
       o.started_at, o.finished_at, o.duration_ms
FROM operation_logs o
LEFT JOIN servers s ON s.id = o.server_id
LEFT JOIN customers c ON c.id = o.customer_id
LEFT JOIN projects p ON p.id = o.project_id
{where} ORDER BY o.started_at DESC, o.rowid LIMIT ?11"""


def list_sql(params):
    where, leading = "", None
    for col in BY_SELECTIVITY:
        if params.get(col, "").strip():
            leading = leading or col
            indexed = col == leading or (col == "risk_level" and leading == "status")
            where += ("WHERE " if not where else " AND ") + ("" if indexed else "+")
            where += f"o.{col} = ?{FILTER_COLUMNS.index(col) + 1}"
    return LIST_SQL.format(where=where)


def plans(path):
    db = sqlite3.connect(path)
    cases = REQUESTS + [(f"audit.list {c}", {c: v}) for c, v in SINGLE_VALUES.items()]
    ok = True
    for name, params in cases:
        args = [params.get(c, "") for c in FILTER_COLUMNS] + [100]
        rows = db.execute("EXPLAIN QUERY PLAN " + list_sql(params), args).fetchall()
        detail = [r[3] for r in rows]
        bad = [d for d in detail if d in ("SCAN o", "SCAN operation_logs") or "TEMP B-TREE" in d]
        ok = ok and not bad
        # The name joins are index look-ups of single rows; the log's own line is what matters.
        own = [d for d in detail if "LEFT-JOIN" not in d]
        print(f"  {name:32} {'; '.join(own)}" + (f"  !! {bad}" if bad else ""))
    print("every plan reads an index in list order (no full scan, no temporary sort): " + ("PASS" if ok else "FAIL"))
    return ok


def seed(path, rows):
    rnd = random.Random(42)
    db = sqlite3.connect(path)
    db.execute("PRAGMA foreign_keys = ON")
    t = "2025-01-01T00:00:00Z"
    customers = [str(uuid.UUID(int=rnd.getrandbits(128), version=4)) for _ in range(10)]
    projects = [(str(uuid.UUID(int=rnd.getrandbits(128), version=4)), rnd.choice(customers)) for _ in range(30)]
    servers = [BENCH_SERVER] + [str(uuid.UUID(int=rnd.getrandbits(128), version=4)) for _ in range(199)]
    with db:
        db.executemany("INSERT INTO customers (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)",
                       [(c, f"customer-{i}", t, t) for i, c in enumerate(customers)])
        db.executemany("INSERT INTO projects (id, customer_id, name, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                       [(p, c, f"project-{i}", t, t) for i, (p, c) in enumerate(projects)])
        placement = {}
        for i, s in enumerate(servers):
            p, c = rnd.choice(projects) if rnd.random() < 0.8 else (None, None)
            placement[s] = (c, p)
            db.execute("INSERT INTO servers (id, name, host, username, customer_id, project_id, environment, "
                       "created_at, updated_at) VALUES (?, ?, ?, 'root', ?, ?, 'prod', ?, ?)",
                       (s, f"srv-{i}", f"10.0.{i // 250}.{i % 250}", c, p, t, t))

    ops = ["ssh.exec", "service.restart", "service.status", "sftp.upload", "sftp.download", "sftp.delete"]
    words = "systemctl restart nginx docker ps df -h tail -n 200 /var/log/syslog journalctl -u app".split()
    now = datetime(2025, 6, 1, tzinfo=timezone.utc)

    def summary():
        x = rnd.random()
        n = 0 if x < 0.4 else rnd.randint(50, 300) if x < 0.8 else rnd.randint(300, 1500) if x < 0.95 else 2000
        return ("".join(rnd.choice("abcdefghij klmnop\n") for _ in range(n))).strip()[:2000]

    def row(_):
        start = now - timedelta(seconds=rnd.randint(0, 180 * 86400))
        dur = rnd.randint(0, 30000)
        server = rnd.choice(servers) if rnd.random() < 0.9 else None
        c, p = placement[server] if server else (None, None)
        agent = rnd.random() < 0.2
        status = rnd.choices(["success", "failed", "blocked"], [85, 10, 5])[0]
        return (str(uuid.UUID(int=rnd.getrandbits(128), version=4)), "agent" if agent else "user",
                "" if agent else "u-1", "HalvoAgent" if agent else "", f"sess_{rnd.randint(1, 5000)}" if agent else "",
                server, c, p, rnd.choice(ops), " ".join(rnd.choice(words) for _ in range(rnd.randint(2, 8))),
                "", "", rnd.randint(0, 2) if status != "blocked" else None, summary(),
                summary() if status == "failed" else "", status,
                rnd.choices(["low", "medium", "high"], [70, 20, 10])[0], "",
                start.strftime("%Y-%m-%dT%H:%M:%SZ"),
                (start + timedelta(milliseconds=dur)).strftime("%Y-%m-%dT%H:%M:%SZ"), dur)

    with db:
        db.executemany("INSERT INTO operation_logs (id, actor_type, actor_id, agent_name, task_id, server_id, "
                       "customer_id, project_id, operation_type, command, source_path, target_path, exit_code, "
                       "stdout_summary, stderr_summary, status, risk_level, reason, started_at, finished_at, "
                       "duration_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       map(row, range(rows)))
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()


def first_reply_ms(core, env, request):
    t0 = time.perf_counter()
    p = subprocess.Popen([core], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    p.stdin.write(request)
    p.stdin.close()
    line = p.stdout.readline()
    t1 = time.perf_counter()
    p.stdout.read()
    _, _, ru = os.wait4(p.pid, 0)
    p.returncode = 0
    if b'"result"' not in line:
        raise SystemExit(f"request failed: {request!r} -> {line[:300]!r}")
    return (t1 - t0) * 1000, (ru.ru_utime + ru.ru_stime) * 1000, line


def timing(core, db):
    runs = int(os.environ.get("RUNS", "30"))
    home = tempfile.mkdtemp(prefix="halvo-bench-home-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, HALVO_VAULT_DIR=os.path.join(home, "vault"), HALVO_DB=db)
    cases = [("health.check", b'{"id":1,"method":"health.check"}\n')]
    for name, params in REQUESTS:
        req = {"id": 1, "method": "audit.list"}
        if params:
            req["params"] = params
        cases.append((name, json.dumps(req).encode() + b"\n"))
    for _, req in cases:  # warm the page cache and check the replies
        _, _, line = first_reply_ms(core, env, req)
        if b"audit.list" in req and line.count(b'"operation_type"') == 0:
            raise SystemExit(f"empty list for {req!r}")
    wall = {name: [] for name, _ in cases}
    cpu = {name: [] for name, _ in cases}
    for _ in range(runs):
        for name, req in cases:
            w, c, _ = first_reply_ms(core, env, req)
            wall[name].append(w)
            cpu[name].append(c)
    base = statistics.median(wall["health.check"])
    base_cpu = statistics.median(cpu["health.check"])
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs, {runs} runs each, interleaved")
    print(f"{'cold start to reply':32} {'median':>9} {'p90':>9} {'vs health':>10} {'cpu median':>11} {'vs health':>10}")
    verdicts = []
    for name, _ in cases:
        xs = sorted(wall[name])
        med = statistics.median(xs)
        p90 = xs[min(len(xs) - 1, int(round(0.9 * (len(xs) - 1))))]
        c = statistics.median(cpu[name])
        if name != "health.check":
            verdicts.append(f"{name}: {med / base:.2f}x {'PASS' if med / base <= 2 else 'FAIL'}")
        print(f"{name:32} {med:7.2f}ms {p90:7.2f}ms {med / base:9.2f}x {c:9.2f}ms {c / base_cpu:9.2f}x")
    print("target <= 2x health.check: " + "; ".join(verdicts))


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "seed":
        seed(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 100000)
    elif len(sys.argv) == 3 and sys.argv[1] == "plans":
        sys.exit(0 if plans(sys.argv[2]) else 1)
    elif len(sys.argv) == 4 and sys.argv[1] == "time":
        timing(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit(__doc__)
