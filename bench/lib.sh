# shellcheck shell=bash disable=SC2154  # bench_name, size_bytes: set by the sourcing script
# Shared pieces of the download benchmarks, sourced by them after `set -euo pipefail` and the
# change to the source root. Each script sets bench_name first (the prefix of its messages).

# Exits (2) with the build command when the program under test is not built.
need_program() {
  local program=$1 target=$2
  if [ ! -x "$program" ]; then
    echo "$bench_name: $program not found; build it first:" >&2
    echo "  cmake --preset default && cmake --build --preset default --target $target" >&2
    exit 2
  fi
}

# Exits (2) when one of the tools is missing; a name may be a path, or live in /usr/sbin.
need_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null && [ ! -x "$tool" ] && [ ! -x "/usr/sbin/$tool" ]; then
      echo "$bench_name: $tool is missing (scripts/bootstrap --bench installs it)" >&2
      exit 2
    fi
  done
}

# A scratch folder in $scratch, removed at exit with the server in $server_pid (if started).
# Servers that drop privileges must reach it.
make_scratch() {
  scratch=$(mktemp -d "/tmp/quillon-$bench_name-bench.XXXXXX")
  server_pid=""
  trap bench_cleanup EXIT
  chmod 755 "$scratch"
}
bench_cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# nginx serving $scratch/www over http on 127.0.0.1:PORT, plus the server blocks in EXTRA;
# returns once it answers.
start_nginx() {
  local port=$1 extra=${2:-} nginx_bin
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  mkdir -p "$scratch/www" "$scratch/logs" "$scratch/tmp"
  # nginx's worker runs as an unprivileged user when started by root: it must reach the files.
  chmod 755 "$scratch/www"
  cat >"$scratch/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $scratch/nginx.pid;
error_log $scratch/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $scratch/tmp/body;
  proxy_temp_path $scratch/tmp/proxy;
  fastcgi_temp_path $scratch/tmp/fastcgi;
  uwsgi_temp_path $scratch/tmp/uwsgi;
  scgi_temp_path $scratch/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $scratch/www;
  }
$extra}
CONF
  "$nginx_bin" -p "$scratch" -c "$scratch/nginx.conf" -e "$scratch/logs/error.log" &
  server_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
    sleep 0.05
  done
}

now() { date +%s.%N; }

# MB/s (10^6 bytes) of $size_bytes over the wall time of the command; its output goes to
# $scratch/out.txt, shown when it fails.
timed() {
  local s
  s=$(seconds "$@")
  awk -v b="$size_bytes" -v s="$s" 'BEGIN { printf "%.1f", b / s / 1e6 }'
}

# Seconds of wall time of the command; its output goes to $scratch/out.txt, shown when it fails.
seconds() {
  local t0 t1
  t0=$(now)
  "$@" >"$scratch/out.txt" 2>&1 || {
    echo "$bench_name: failed: $*" >&2
    cat "$scratch/out.txt" >&2
    exit 1
  }
  t1=$(now)
  awk -v a="$t0" -v z="$t1" 'BEGIN { printf "%.6f", z - a }'
}

# The tests' launcher of KIND (vsftpd, proftpd, pyftpdlib) serving $scratch/root to
# USER:PASSWORD on 127.0.0.1:PORT, its state in $scratch/state; returns once it answers.
start_ftp_server() {
  local kind=$1 port=$2 user=$3 password=$4
  mkdir -p "$scratch/root" "$scratch/state"
  sh "tests/servers/ftp-$kind.sh" --port "$port" --dir "$scratch/state" --root "$scratch/root" \
    --user "$user:$password" >"$scratch/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null --max-time 1 "ftp://$user:$password@127.0.0.1:$port/" 2>/dev/null && return
    sleep 0.05
  done
  echo "$bench_name: $kind did not start" >&2
  cat "$scratch/server.log" >&2
  exit 1
}
start_vsftpd() { start_ftp_server vsftpd "$@"; }

# write_small_tree DIR N: N files of 1 KiB in 100 folders below DIR, written an hour ago (well
# before any server's copies, as a tree that is sent again usually is).
write_small_tree() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
block = os.urandom(1024)
for i in range(n):
    d = os.path.join(root, "d%03d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.bin" % i), "wb") as f:
        f.write(block)
PY
  find "$1" -type f -exec touch -d "-1 hour" {} +
}

# Exits when FILE does not hold $size_bytes bytes after the run of WHO.
check_size() {
  local file=$1 who=$2 got
  got=$(stat -c %s "$file" 2>/dev/null || echo 0)
  if [ "$got" != "$size_bytes" ]; then
    echo "$bench_name: $who left $got of $size_bytes bytes in $file" >&2
    cat "$scratch/out.txt" >&2
    exit 1
  fi
}

max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 > b + 0) ? a : b }'; }

# The peak RSS (KiB) in the report of /usr/bin/time -v.
peak_rss_kib() { sed -n 's/.*Maximum resident set size (kbytes): \([0-9]*\)/\1/p' "$1"; }

# One result line: our speed beside curl's (MB/s) and our peak RSS.
report_vs_curl() {
  local name=$1 ours=$2 curl_speed=$3 rss_kib=$4
  awk -v n="$name" -v o="$ours" -v c="$curl_speed" -v r="$rss_kib" 'BEGIN {
    printf "%-6s ours %8.1f MB/s   curl %8.1f MB/s   ours/curl %5.1f %%   our peak RSS %.1f MiB\n",
           n, o, c, 100 * o / c, r / 1024 }'
}
