#!/usr/bin/env python3
"""Adds scan history to a seeded inventory: SNAPSHOTS metric snapshots and
JOBS scan jobs, spread over the first servers, newest one minute apart.

usage: seed_scans.py DB_PATH SNAPSHOTS JOBS
"""
import sqlite3
import sys
import uuid
from datetime import datetime, timedelta, timezone


def main():
    path, snapshots, jobs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    db = sqlite3.connect(path)
    ids = [row[0] for row in db.execute("SELECT id FROM servers ORDER BY name")]
    start = datetime(2025, 3, 1, 8, 0, tzinfo=timezone.utc)
    at = lambda i: (start + timedelta(minutes=i)).strftime("%Y-%m-%dT%H:%M:%SZ")
    gib = 1024 ** 3
    with db:
        db.executemany(
            "INSERT INTO server_metric_snapshots (id, server_id, cpu_usage, memory_total, memory_used, disk_total, "
            "disk_used, load_average, uptime, collected_at) VALUES (?,?,?,?,?,?,?,?,?,?)",
            [(str(uuid.uuid4()), ids[i % len(ids)], (i * 7) % 100 + 0.5, 16 * gib, (i % 16) * gib, 500 * gib,
              (i % 500) * gib, "0.42 0.38 0.30", f"{i % 90} days", at(i)) for i in range(snapshots)])
        db.executemany(
            "INSERT INTO scan_jobs (id, server_id, scan_type, status, started_at, finished_at, duration_ms, "
            "error_message) VALUES (?,?,?,?,?,?,?,?)",
            [(str(uuid.uuid4()), ids[i % len(ids)], "scheduled", "failed" if i % 9 == 0 else "success", at(i), at(i),
              1200, "timeout" if i % 9 == 0 else "") for i in range(jobs)])
    db.close()


if __name__ == "__main__":
    main()
