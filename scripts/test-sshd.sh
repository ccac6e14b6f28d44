#!/bin/bash
# test-sshd.sh start DIR | stop DIR
#
# Throw-away OpenSSH servers on 127.0.0.1 for the SSH tests and benchmarks.
#   start: three sshd instances in the foreground (as background children), on
#          free high ports, with config, host keys and client keys in DIR:
#            - the normal server (Ed25519 and RSA host keys; keys and password;
#              accepts LANG and LC_* from the client);
#            - an RSA-only server that accepts nothing but ssh-rsa (SHA-1)
#              signatures, for the RSA signature fallback;
#            - a forced-command server whose every session prints
#              "forced command ran" and exits, for logins that end at once.
#          Writes DIR/env (shell-sourceable): SSHD_PORT SSHD_RSA_ONLY_PORT
#          SSHD_FORCED_PORT SSHD_USER SSHD_PASS SSHD_KEY_ED25519 SSHD_KEY_RSA
#          SSHD_DIR SSHD_KNOWN_HOSTS SSHD_PID SSHD_RSA_ONLY_PID SSHD_FORCED_PID.
#   stop:  stops all servers and their per-connection children.
#
# Needs root (it creates the test user). Without root it says so, writes an
# empty DIR/env and exits 0, so the SSH tests skip instead of the whole run.
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
CMD=$1
DIR=$(realpath -m "$2")

USER_NAME=${SSHD_TEST_USER:-sshtest}
LOCK=${SSHD_TEST_LOCK:-/tmp/halvo-sshtest-user.lock}    # serialises user set-up across parallel starts
PASS_FILE=${SSHD_TEST_PASS_FILE:-/run/halvo-sshtest.pass} # root-only; shared so parallel servers agree
SSHD=/usr/sbin/sshd                                       # absolute: sshd re-execs itself

descendants() {   # pids below $1, deepest first
  local c
  for c in $(pgrep -P "$1" 2>/dev/null || true); do
    descendants "$c"
    echo "$c"
  done
}

stop_tree() {   # $1 = listener pid
  local pid=$1 kids
  [ -n "$pid" ] || return 0
  kill -0 "$pid" 2>/dev/null || return 0
  kids=$(descendants "$pid")
  kill "$pid" $kids 2>/dev/null || true
  for _ in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.01
  done
  kill -9 "$pid" $kids 2>/dev/null || true
}

if [ "$CMD" = stop ]; then
  for f in "$DIR/sshd.pid" "$DIR/sshd-rsa-only.pid" "$DIR/sshd-forced.pid"; do
    [ -f "$f" ] || continue
    stop_tree "$(cat "$f")"
    rm -f "$f"
  done
  exit 0
fi
[ "$CMD" = start ] || usage

mkdir -p "$DIR" && chmod 711 "$DIR"   # sshd reads authorized_keys as the test user

if [ "$(id -u)" -ne 0 ]; then
  echo "test-sshd: not running as root, so the test user cannot be created; no test sshd started and the SSH tests will be skipped" >&2
  echo "# no test sshd: not started as root" > "$DIR/env"
  exit 0
fi

install -d -m 0755 -o root -g root /run/sshd   # privilege-separation folder; absent without systemd

# A usable password also unlocks the account: with UsePAM no, a locked account
# refuses key logins too. The password is random, kept root-only, and shared by
# parallel starts so one start cannot invalidate another's env.
(
  flock 9
  umask 077
  [ -s "$PASS_FILE" ] || head -c 18 /dev/urandom | base64 | tr '+/' 'xy' > "$PASS_FILE"
  id "$USER_NAME" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$USER_NAME"
  echo "$USER_NAME:$(cat "$PASS_FILE")" | chpasswd
) 9>"$LOCK"
USER_PASS=$(cat "$PASS_FILE")

# Host and client keys, made once per DIR.
for t in ed25519 rsa; do
  [ -f "$DIR/ssh_host_${t}_key" ] || ssh-keygen -q -t $t -N '' -C "host-$t" -f "$DIR/ssh_host_${t}_key" </dev/null
  [ -f "$DIR/id_$t" ]             || ssh-keygen -q -t $t -N '' -C "client-$t" -f "$DIR/id_$t" </dev/null
done
cat "$DIR/id_ed25519.pub" "$DIR/id_rsa.pub" > "$DIR/authorized_keys"
chmod 644 "$DIR/authorized_keys"

write_config() {   # $1 = name, $2 = port, $3 = extra lines
  cat > "$DIR/$1.conf" <<CFG
ListenAddress 127.0.0.1:$2
PidFile none
AuthorizedKeysFile $DIR/authorized_keys
# keys live under /tmp, which StrictModes would reject
StrictModes no
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin no
AllowUsers $USER_NAME
UseDNS no
PrintMotd no
PrintLastLog no
MaxStartups 64:30:128
MaxSessions 32
Subsystem sftp internal-sftp
LogLevel VERBOSE
$3
CFG
}

START_PID=
start_instance() {   # $1 = name, $2 = extra config; sets PORT and START_PID
  local name=$1 extra=$2 port
  for _ in $(seq 1 20); do
    port=$(shuf -i 20000-60999 -n 1)
    ss -Htln "sport = :$port" | grep -q . && continue
    write_config "$name" "$port" "$extra"
    "$SSHD" -t -f "$DIR/$name.conf"
    : > "$DIR/$name.log"
    "$SSHD" -D -f "$DIR/$name.conf" -E "$DIR/$name.log" </dev/null >/dev/null 2>&1 &
    START_PID=$!
    for _ in $(seq 1 500); do   # up to 5 s
      if grep -q "Server listening on 127.0.0.1 port $port" "$DIR/$name.log"; then
        PORT=$port
        echo "$START_PID" > "$DIR/$name.pid"
        return 0
      fi
      kill -0 "$START_PID" 2>/dev/null || break   # port taken meanwhile: try another
      sleep 0.01
    done
    if kill -0 "$START_PID" 2>/dev/null; then
      kill "$START_PID"
      echo "test-sshd: $name did not start:" >&2; cat "$DIR/$name.log" >&2; exit 1
    fi
    wait "$START_PID" 2>/dev/null || true
  done
  echo "test-sshd: no free port for $name:" >&2; cat "$DIR/$name.log" >&2; exit 1
}

# The normal server takes the locale a client sends, as Debian's own
# sshd_config does; the others accept no variables at all.
start_instance sshd "HostKey $DIR/ssh_host_ed25519_key
HostKey $DIR/ssh_host_rsa_key
AcceptEnv LANG LC_*"
MAIN_PORT=$PORT MAIN_PID=$START_PID

start_instance sshd-rsa-only "HostKey $DIR/ssh_host_rsa_key
HostKeyAlgorithms ssh-rsa
PubkeyAcceptedAlgorithms ssh-rsa"
RSA_PORT=$PORT RSA_PID=$START_PID

start_instance sshd-forced "HostKey $DIR/ssh_host_ed25519_key
HostKey $DIR/ssh_host_rsa_key
ForceCommand echo forced command ran"
FORCED_PORT=$PORT FORCED_PID=$START_PID

# known_hosts for OpenSSH's own client (the benchmark's side by side run).
for t in ed25519 rsa; do
  echo "[127.0.0.1]:$MAIN_PORT $(cut -d' ' -f1,2 "$DIR/ssh_host_${t}_key.pub")"
done > "$DIR/known_hosts"
echo "[127.0.0.1]:$RSA_PORT $(cut -d' ' -f1,2 "$DIR/ssh_host_rsa_key.pub")" >> "$DIR/known_hosts"
for t in ed25519 rsa; do
  echo "[127.0.0.1]:$FORCED_PORT $(cut -d' ' -f1,2 "$DIR/ssh_host_${t}_key.pub")"
done >> "$DIR/known_hosts"

umask 077
cat > "$DIR/env" <<ENV
export SSHD_DIR='$DIR'
export SSHD_PORT=$MAIN_PORT
export SSHD_PID=$MAIN_PID
export SSHD_RSA_ONLY_PORT=$RSA_PORT
export SSHD_RSA_ONLY_PID=$RSA_PID
export SSHD_FORCED_PORT=$FORCED_PORT
export SSHD_FORCED_PID=$FORCED_PID
export SSHD_USER='$USER_NAME'
export SSHD_PASS='$USER_PASS'
export SSHD_KEY_ED25519='$DIR/id_ed25519'
export SSHD_KEY_RSA='$DIR/id_rsa'
export SSHD_KNOWN_HOSTS='$DIR/known_hosts'
ENV
echo "test sshd: 127.0.0.1:$MAIN_PORT (pid $MAIN_PID), ssh-rsa only: 127.0.0.1:$RSA_PORT (pid $RSA_PID), forced command: 127.0.0.1:$FORCED_PORT (pid $FORCED_PID), user $USER_NAME"
