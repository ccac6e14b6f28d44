#!/usr/bin/env python3
"""Fills a migrated halvo database with an inventory of N servers.

Every server has a customer and a project (ten servers per customer, one
project per customer), a few tags and three services.

usage: seed_inventory.py DB_PATH SERVERS
"""
import json
import sqlite3
import sys
import uuid

NOW = "2025-03-01T08:05:09Z"


def main():
    path, n = sys.argv[1], int(sys.argv[2])
    db = sqlite3.connect(path)
    db.execute("PRAGMA foreign_keys = ON")
    customers, projects, servers, services = [], [], [], []
    for i in range(n):
        if i % 10 == 0:
            cid, pid = str(uuid.uuid4()), str(uuid.uuid4())
            customers.append((cid, f"customer-{i // 10:05d}", "ops@example.com", "", NOW, NOW))
            projects.append((pid, cid, f"project-{i // 10:05d}", "seeded", NOW, NOW))
        sid = str(uuid.uuid4())
        tags = json.dumps(["web", f"rack-{i % 40}", "prod" if i % 2 else "staging"], separators=(",", ":"))
        servers.append((sid, f"server-{i:05d}", f"10.{i // 65536 % 256}.{i // 256 % 256}.{i % 256}", 22, "deploy",
                        cid, pid, "prod", tags, "seeded server", 1, NOW, NOW, "password", f"server://halvo/{sid}/ssh"))
        for name, port in (("nginx", 80), ("api", 8080), ("worker", None)):
            services.append((str(uuid.uuid4()), sid, name, "systemd", port, f"/srv/{name}", f"/var/log/{name}.log",
                             f"systemctl status {name}", f"systemctl start {name}", f"systemctl stop {name}",
                             f"systemctl restart {name}", "", NOW, NOW))
    with db:
        db.executemany("INSERT INTO customers (id, name, contact, note, created_at, updated_at) VALUES (?,?,?,?,?,?)",
                       customers)
        db.executemany("INSERT INTO projects (id, customer_id, name, description, created_at, updated_at) "
                       "VALUES (?,?,?,?,?,?)", projects)
        db.executemany("INSERT INTO servers (id, name, host, port, username, customer_id, project_id, environment, "
                       "tags, note, monitor_enabled, created_at, updated_at, auth_type, secret_ref) "
                       "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", servers)
        db.executemany("INSERT INTO services (id, server_id, name, type, port, deploy_path, log_path, status_command, "
                       "start_command, stop_command, restart_command, note, created_at, updated_at) "
                       "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)", services)
    db.close()


if __name__ == "__main__":
    main()
