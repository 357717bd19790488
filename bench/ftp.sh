#!/usr/bin/env bash
# FTP transfer speed of TIdFTP beside curl and lftp: vsftpd on 127.0.0.1 (the tests' launcher)
# serves a 1 GiB file; each client downloads it to the same file in /tmp and uploads the same
# local file, passive and binary, with the page cache warm. Turns alternate and the best of
# RUNS runs of each is kept; every time is the whole program's wall time, login included.
# Then a throttled upload through the data-channel hook (as the upload action sets it) at
# 1 MiB/s, with its measured rate. Targets: ours >= 95 % of the faster tool; throttle +-5 %.
#
#   bench/ftp.sh [BUILD_DIR]     default build/default; RUNS=N changes the 5 runs, SIZE_MB=N
#                                the 1024 MiB file, THROTTLE_MB=N the 8 MiB throttled upload.
# Needs root (vsftpd) and scripts/bootstrap (vsftpd, lftp, curl, the user quillon-ftp).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
runs=${RUNS:-5}
size_mb=${SIZE_MB:-1024}
throttle_mb=${THROTTLE_MB:-8}
bench=$build/bench/FtpBench
if [ ! -x "$bench" ]; then
  echo "ftp: $bench not found; build it first:" >&2
  echo "  cmake --preset default && cmake --build --preset default --target FtpBench" >&2
  exit 2
fi
for tool in curl lftp /usr/sbin/vsftpd; do
  if ! command -v "$tool" >/dev/null && [ ! -x "$tool" ]; then
    echo "ftp: $tool is missing (scripts/bootstrap installs it)" >&2
    exit 2
  fi
done

user=quillon-ftp
password=quillon-ftp-pw
scratch=$(mktemp -d /tmp/quillon-ftp-bench.XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
# The session user must reach the served root.
chmod 755 "$scratch"
mkdir -p "$scratch/root" "$scratch/state" "$scratch/local"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
echo "ftp: writing a ${size_mb} MiB file"
head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$scratch/root/big"
cp "$scratch/root/big" "$scratch/local/up"
sh tests/servers/ftp-vsftpd.sh --port "$port" --dir "$scratch/state" --root "$scratch/root" \
  --user "$user:$password" >"$scratch/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null --max-time 1 "ftp://$user:$password@127.0.0.1:$port/" 2>/dev/null && break
  sleep 0.05
done
# Warm: the served file and the local upload source are read once before any timing.
cat "$scratch/root/big" "$scratch/local/up" >/dev/null

size_bytes=$((size_mb * 1024 * 1024))
url="ftp://127.0.0.1:$port"
dest="$scratch/local/down"

now() { date +%s.%N; }
# MB/s (10^6 bytes) of size_bytes over the wall time of the command.
timed() {
  local t0 t1
  t0=$(now)
  "$@" >"$scratch/out.txt" 2>&1 || {
    echo "ftp: failed: $*" >&2
    cat "$scratch/out.txt" >&2
    exit 1
  }
  t1=$(now)
  awk -v b="$size_bytes" -v a="$t0" -v z="$t1" 'BEGIN { printf "%.1f", b / (z - a) / 1e6 }'
}
check_size() {
  local got
  got=$(stat -c %s "$1")
  if [ "$got" != "$size_bytes" ]; then
    echo "ftp: $2 left $got of $size_bytes bytes in $1" >&2
    exit 1
  fi
}
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 > b + 0) ? a : b }'; }

ours_get() { "$bench" get 127.0.0.1 "$port" "$user" "$password" big "$dest"; }
curl_get() { curl -s --epsv -o "$dest" "$url/big" --user "$user:$password"; }
lftp_get() {
  lftp -e "set ftp:passive-mode on; set xfer:clobber on; get big -o $dest; bye" -u "$user,$password" -p "$port" 127.0.0.1
}
ours_put() { "$bench" put 127.0.0.1 "$port" "$user" "$password" up "$scratch/local/up"; }
curl_put() { curl -s --epsv -T "$scratch/local/up" "$url/up" --user "$user:$password"; }
lftp_put() {
  lftp -e "set ftp:passive-mode on; put $scratch/local/up -o up; bye" -u "$user,$password" -p "$port" 127.0.0.1
}

for direction in get put; do
  best_ours=0 best_curl=0 best_lftp=0
  for _ in $(seq "$runs"); do
    for client in ours curl lftp; do
      rm -f "$dest" "$scratch/root/up"
      speed=$(timed "${client}_$direction")
      if [ "$direction" = get ]; then check_size "$dest" "$client"; else check_size "$scratch/root/up" "$client"; fi
      eval "best_$client=\$(max \"\$best_$client\" \"$speed\")"
    done
  done
  awk -v d="$direction" -v o="$best_ours" -v c="$best_curl" -v l="$best_lftp" 'BEGIN {
    f = c > l ? c : l
    printf "%-4s ours %8.1f MB/s   curl %8.1f MB/s   lftp %8.1f MB/s   ours/faster %5.1f %%\n",
           d, o, c, l, 100 * o / f }'
done

# The throttled upload: the rate the server saw, over the transfer alone.
head -c $((throttle_mb * 1024 * 1024)) "$scratch/local/up" >"$scratch/local/small"
out=$("$bench" --throttle 1048576 put 127.0.0.1 "$port" "$user" "$password" small "$scratch/local/small")
seconds=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$out")
awk -v s="$seconds" -v b=$((throttle_mb * 1024 * 1024)) 'BEGIN {
  r = b / s / 1048576
  printf "throttled put at 1 MiB/s: %.3f MiB/s (%+.1f %%) over %.2f s\n", r, 100 * (r - 1), s }'
echo "targets: ours/faster >= 95 %, throttled rate within 5 % (best of $runs runs, ${size_mb} MiB file)"
