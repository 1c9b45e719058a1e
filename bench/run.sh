#!/usr/bin/env bash
# Builds the benchmarks (build-bench, -DTELVORIA_BUILD_BENCH=ON) and prints one
# Markdown table: codec times beside the reference tools on the same pictures,
# click-to-"Received" latency, pictures per second under load, start-up time
# and peak memory, the gallery's filters on 20,000 pictures, and the
# directory service's log-ins per second (bench/bench_directory.pl), on
# SQLite and as two nodes on etcd, with how long a log-in takes to show on
# the other node; codec times, picture quality, click to "Received", the
# window's stalls while sending and loading, and the load with its filing
# order on seven real photographs (python3-skimage's, installed when
# missing). About 6 to 8 minutes.
#   TELVORIA_BENCH_BUILD_DIR  build directory (default build-bench)
#   TELVORIA_BENCH_QUICK=1    fewer iterations (a smoke run)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TELVORIA_BENCH_BUILD_DIR:-$root/build-bench}"
quick="${TELVORIA_BENCH_QUICK:-0}"

"$root/scripts/setup.sh"
log="$build/bench-build.log"
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -DTELVORIA_BUILD_BENCH=ON -DTELVORIA_BUILD_TESTS=ON &&
       cmake --build "$build" --target telvoria_codec_cli bench_stations telvoria_peer bench_gallery -j2; } >"$log" 2>&1; then
  tail -30 "$log" >&2
  echo "build failed (log: $log)" >&2
  exit 1
fi
cli="$build/bench/telvoria_codec_cli"
stations="$build/bench/bench_stations"
for tool in opj_compress opj_decompress cjpeg djpeg; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/xdg"
mkdir -m 700 "$XDG_RUNTIME_DIR"
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
# On a virtual machine the host may take processor time from it (steal):
# every figure here is then slower and noisier, so the run says how much.
cpu_times() { awk '/^cpu / { print $2+$3+$4+$5+$6+$7+$8+$9, $9 }' /proc/stat; }
read -r total_before steal_before < <(cpu_times)
started=$(date +%s)

if [ "$quick" = 1 ]; then loops=3; rounds=1; inproc=5; lat=3; senders=4; pics=3; starts=1
else loops=30; rounds=5; inproc=60; lat=20; senders=20; pics=10; starts=5; fi

# Milliseconds per run of a command, timed over $loops runs in a shell loop
# (process start and file I/O included); the median of $rounds such loops.
per_run_ms() {
  local results=() r i t0 t1
  for ((r = 0; r < rounds; r++)); do
    t0=$(date +%s%N)
    for ((i = 0; i < loops; i++)); do "$@" >/dev/null 2>&1 || true; done
    t1=$(date +%s%N)
    results+=("$(( (t1 - t0) / loops ))")
  done
  printf '%s\n' "${results[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1e6}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
row() { printf '| %s | %s ms | %s ms | %s | %s |\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "$4"; }
size() { stat -c %s "$1"; }

"$cli" picture large "$work/large.ppm"
"$cli" picture small "$work/small.ppm"
"$cli" encode-j2k "$work/large.ppm" "$work/ours.j2k"
opj_compress -i "$work/large.ppm" -o "$work/ref.j2k" -r 20 -n 6 -p LRCP -I >/dev/null
"$cli" encode-jpeg "$work/small.ppm" "$work/ours.jpg"
cjpeg -quality 90 -baseline -dct int -outfile "$work/ref.jpg" "$work/small.ppm"

rows=()
# What a process costs before any work: ours loads Qt, the tools only libc
# and their codec library.
a=$(per_run_ms "$cli" time)
b=$(per_run_ms cjpeg -version)
rows+=("$(row "Process start and exit, no work: telvoria_codec_cli (usage) vs cjpeg -version" "$a" "$b" \
  "part of every process + file figure below; ours loads QtCore and QtGui")")
# JPEG 2000, port 27223, 512x384.
a=$(per_run_ms "$cli" encode-j2k "$work/large.ppm" "$work/o.j2k")
b=$(per_run_ms opj_compress -i "$work/large.ppm" -o "$work/r.j2k" -r 20 -n 6 -p LRCP -I)
rows+=("$(row "JPEG 2000 encode 512x384, process + file: telvoria_codec_cli vs opj_compress -r 20 -p LRCP -I" "$a" "$b" \
  "both include process start and file I/O; code stream $(size "$work/ours.j2k") B ours, $(size "$work/ref.j2k") B reference (budget 29491 B)")")
a=$("$cli" time encode-j2k "$work/large.ppm" "$inproc")
b=$("$cli" time ref-encode-j2k "$work/large.ppm" "$inproc")
rows+=("$(row "JPEG 2000 encode 512x384, in-process: EncodeJ2K vs libopenjp2 with opj_compress settings" "$a" "$b" \
  "median of $inproc calls, memory to memory")")
a=$(per_run_ms "$cli" decode-j2k "$work/ours.j2k" "$work/o.ppm")
b=$(per_run_ms opj_decompress -i "$work/ours.j2k" -o "$work/r.ppm")
rows+=("$(row "JPEG 2000 decode 512x384, process + file: telvoria_codec_cli vs opj_decompress" "$a" "$b" \
  "same code stream (ours) both sides; both include process start and file I/O")")
a=$("$cli" time decode-j2k "$work/ours.j2k" "$inproc")
b=$("$cli" time ref-decode-j2k "$work/ours.j2k" "$inproc")
rows+=("$(row "JPEG 2000 decode 512x384, in-process: DecodeJ2K vs libopenjp2 defaults" "$a" "$b" \
  "median of $inproc calls; ours also checks the stream and converts to 24-bit RGB")")
# JPEG, port 27222, 320x256.
a=$(per_run_ms "$cli" encode-jpeg "$work/small.ppm" "$work/o.jpg")
b=$(per_run_ms cjpeg -quality 90 -baseline -dct int -outfile "$work/r.jpg" "$work/small.ppm")
rows+=("$(row "JPEG encode 320x256, process + file: telvoria_codec_cli vs cjpeg -quality 90 -baseline -dct int" "$a" "$b" \
  "both include process start and file I/O; $(size "$work/ours.jpg") B ours, $(size "$work/ref.jpg") B reference")")
a=$("$cli" time encode-jpeg "$work/small.ppm" "$((inproc * 5))")
b=$("$cli" time ref-encode-jpeg "$work/small.ppm" "$((inproc * 5))")
rows+=("$(row "JPEG encode 320x256, in-process: EncodeJpeg vs libjpeg with cjpeg settings" "$a" "$b" \
  "median of $((inproc * 5)) calls, memory to memory")")
a=$(per_run_ms "$cli" decode-jpeg "$work/ours.jpg" "$work/o.ppm")
b=$(per_run_ms djpeg -dct int -ppm -outfile "$work/r.ppm" "$work/ours.jpg")
rows+=("$(row "JPEG decode 320x256, process + file: telvoria_codec_cli vs djpeg -dct int" "$a" "$b" \
  "same JPEG (ours) both sides; both include process start and file I/O")")
a=$("$cli" time decode-jpeg "$work/ours.jpg" "$((inproc * 5))")
b=$("$cli" time ref-decode-jpeg "$work/ours.jpg" "$((inproc * 5))")
rows+=("$(row "JPEG decode 320x256, in-process: DecodeJpeg vs libjpeg with djpeg settings" "$a" "$b" \
  "median of $((inproc * 5)) calls, memory to memory")")

# Real photographs: the seven that python3-skimage ships in its data folder,
# cut and scaled to both picture sizes (bench/photographs.py). Debian's
# package serves the system's Python, whatever other one comes first.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
if ! "$py" -c 'import skimage' >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: python3-skimage" >&2
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq python3-skimage >/dev/null
fi
photos="$work/photos"
mkdir -p "$photos"
mapfile -t names < <("$py" "$root/bench/photographs.py" crop "$photos")
median() { sort -g | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]}'; }
# In-process codec work per photograph: the medians of each, then their median.
enc=(); dec=(); senc=(); sdec=()
for n in "${names[@]}"; do
  "$cli" encode-j2k "$photos/$n-large.ppm" "$photos/$n.j2k"
  "$cli" encode-jpeg "$photos/$n-small.ppm" "$photos/$n.jpg"
  enc+=("$("$cli" time encode-j2k "$photos/$n-large.ppm" "$inproc")")
  dec+=("$("$cli" time decode-j2k "$photos/$n.j2k" "$inproc")")
  senc+=("$("$cli" time encode-jpeg "$photos/$n-small.ppm" "$((inproc * 5))")")
  sdec+=("$("$cli" time decode-jpeg "$photos/$n.jpg" "$((inproc * 5))")")
done
a=$(printf '%s\n' "${enc[@]}" | median)
b=$(printf '%s\n' "${dec[@]}" | median)
rows+=("| JPEG 2000 encode + decode 512x384, in-process, ${#names[@]} photographs: EncodeJ2K + DecodeJ2K | $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a + b}') ms | | | encode $a ms + decode $b ms (medians over the photographs of the median of $inproc calls each); per photograph encode: ${enc[*]} ms |")
a=$(printf '%s\n' "${senc[@]}" | median)
b=$(printf '%s\n' "${sdec[@]}" | median)
rows+=("| JPEG encode + decode 320x256, in-process, ${#names[@]} photographs: EncodeJpeg + DecodeJpeg | $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a + b}') ms | | | encode $a ms + decode $b ms (medians over the photographs) |")
# Quality at the byte budget: our code stream against opj_compress -I held to
# the same size, both decoded by opj_decompress, and a JPEG of at most that
# size beside them (the highest cjpeg quality that fits).
ours_db=(); ref_db=(); jpeg_db=(); detail=()
for n in "${names[@]}"; do
  original="$photos/$n-large.ppm"
  bytes=$(size "$photos/$n.j2k")
  opj_decompress -i "$photos/$n.j2k" -o "$photos/$n-ours.ppm" >/dev/null
  # opj_compress's -r is a compression ratio; shaved until the stream fits.
  r=$(awk -v b="$bytes" 'BEGIN {printf "%.3f", 512 * 384 * 3 / b}')
  for _ in 1 2 3 4 5 6 7 8; do
    opj_compress -i "$original" -o "$photos/$n-ref.j2k" -r "$r" -n 6 -p LRCP -I >/dev/null
    [ "$(size "$photos/$n-ref.j2k")" -le "$bytes" ] && break
    r=$(awk -v r="$r" 'BEGIN {printf "%.3f", r * 1.01}')
  done
  opj_decompress -i "$photos/$n-ref.j2k" -o "$photos/$n-ref.ppm" >/dev/null
  q=0
  for ((t = 100; t >= 1; t--)); do
    cjpeg -quality "$t" -outfile "$photos/$n-q.jpg" "$original"
    if [ "$(size "$photos/$n-q.jpg")" -le "$bytes" ]; then q=$t; break; fi
  done
  djpeg -ppm -outfile "$photos/$n-q.ppm" "$photos/$n-q.jpg"
  o=$("$py" "$root/bench/photographs.py" psnr "$original" "$photos/$n-ours.ppm")
  f=$("$py" "$root/bench/photographs.py" psnr "$original" "$photos/$n-ref.ppm")
  j=$("$py" "$root/bench/photographs.py" psnr "$original" "$photos/$n-q.ppm")
  ours_db+=("$o"); ref_db+=("$f"); jpeg_db+=("$j")
  detail+=("$n $o/$f/$j dB at $bytes/$(size "$photos/$n-ref.j2k")/$(size "$photos/$n-q.jpg") B (JPEG q$q)")
done
mean() { awk '{s += $1} END {printf "%.2f", s / NR}'; }
a=$(printf '%s\n' "${ours_db[@]}" | mean)
b=$(printf '%s\n' "${ref_db[@]}" | mean)
c=$(printf '%s\n' "${jpeg_db[@]}" | mean)
worst=$(paste <(printf '%s\n' "${ours_db[@]}") <(printf '%s\n' "${ref_db[@]}") | awk 'NR == 1 || $1 - $2 < m {m = $1 - $2} END {printf "%+.2f", m}')
rows+=("| PSNR of the large picture at the byte budget, ${#names[@]} photographs (mean): ours vs opj_compress -I at the same code-stream size | $a dB | $b dB | $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%+.2f dB", a - b}') | worst photograph ours - reference $worst dB (target at least -0.05); JPEG at the same size beside: $c dB; ours/reference/JPEG: ${detail[*]} |")

rows+=("$("$stations" latency "$lat")")
rows+=("$("$stations" load "$senders" "$pics")")
rows+=("$("$stations" hostile)")
rows+=("$("$stations" hostile respond)")
rows+=("$("$stations" startup "$starts")")
# The same whole-program figures on the photographs: click to "Received"
# beside their codec work, the sender's stall over 20 sends, the load with
# its filing order checked, and a camera-sized file loaded.
rows+=("$("$stations" photos "$photos" "$lat")")
rows+=("$("$stations" photoload "$photos" "$senders" "$pics")")
"$py" "$root/bench/photographs.py" huge "$photos/huge.ppm"
cjpeg -quality 90 -outfile "$photos/huge.jpg" "$photos/huge.ppm"
rm -f "$photos/huge.ppm"
rows+=("$("$stations" loadstall "$photos/huge.jpg")")
# The gallery's filters on a history of 20,000 pictures, answered by its
# index: mean of 20 changes of the filter, each a question not asked before.
if g=$(QT_QPA_PLATFORM=offscreen "$build/bench/bench_gallery" --benchmark_filter='BM_GalleryFilter' \
         --benchmark_format=csv 2>/dev/null) &&
   f=$(awk -F, '/^"BM_GalleryFilter\/[012]\// {gsub(/"/, ""); printf "%s;%.1f;%s\n", $8, $3, $NF}' <<<"$g") &&
   [ "$(wc -l <<<"$f")" = 3 ]; then
  IFS=';' read -r _ call_ms call_rows < <(sed -n 1p <<<"$f")
  IFS=';' read -r _ days_ms days_rows < <(sed -n 2p <<<"$f")
  IFS=';' read -r _ both_ms both_rows < <(sed -n 3p <<<"$f")
  rows+=("| Gallery filter on 20,000 pictures, by callsign: change of the filter until its rows are shown | $call_ms ms | | | mean of 20 different callsigns, $call_rows rows shown at the last |")
  rows+=("| Gallery filter on 20,000 pictures, by seven days | $days_ms ms | | | mean of 20 different weeks, $days_rows rows at the last; callsign and days together $both_ms ms ($both_rows rows) |")
else
  rows+=("| Gallery filter on 20,000 pictures | - | | | failed: bench_gallery gave no filter rows |")
fi
# The directory service: log-ins per second with a register of 1,000 stations.
dsecs=10; [ "$quick" = 1 ] && dsecs=3
if d=$(perl "$root/bench/bench_directory.pl" "$dsecs" 8 1000 2>&1); then
  rows+=("| Directory log-ins per second, register of 1,000 stations, 8 clients on 1,000 loopback addresses, every reply checked | ${d%% *}/s | 1000/s (target) | $(ratio "${d%% *}" 1000) | $d |")
else
  rows+=("| Directory log-ins per second | - | 1000/s (target) | - | failed: $d |")
fi
# Two service nodes sharing their register on a three-member etcd cluster on
# loopback: log-ins per second, from 32 clients since the committer joins
# the log-ins that wait at once (20,000 stations are as many clients), and
# how long a log-in through one node takes to show in the other's list.
if e=$(RODIX_BENCH_ETCD=1 perl "$root/bench/bench_directory.pl" "$dsecs" 32 1000 2>&1); then
  rows+=("| Directory log-ins per second, two nodes on a three-member etcd, register of 1,000 stations, 32 clients on 1,000 loopback addresses, every reply checked | ${e%% *}/s | 500/s (target) | $(ratio "${e%% *}" 500) | $e |")
  p50=$(sed -n 's/.*p50 \([0-9]*\) ms.*/\1/p' <<<"$e")
  p99=$(sed -n 's/.*p99 \([0-9]*\) ms.*/\1/p' <<<"$e")
  if [ -n "$p50" ] && [ -n "$p99" ]; then
    rows+=("| Directory log-in through one etcd node shown in the other node's list, p50 / p99 (during the run above) | $p50 ms / $p99 ms | 1000 ms (limit) | $(ratio "$p99" 1000) (p99) | $(sed -n 's/.*(\([0-9]* probes\)).*/\1/p' <<<"$e"): a station logs in through one node, the other node's list is read every 5 ms until it shows the new information |")
  else
    rows+=("| Directory log-in shown on the other etcd node | - | 1000 ms (limit) | - | no probe finished: $e |")
  fi
else
  rows+=("| Directory log-ins per second, two nodes on etcd | - | 500/s (target) | - | failed: $e |")
  rows+=("| Directory log-in shown on the other etcd node | - | 1000 ms (limit) | - | failed |")
fi

load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
read -r total_after steal_after < <(cpu_times)
steal=$(awk -v t=$((total_after - total_before)) -v s=$((steal_after - steal_before)) \
  'BEGIN { printf "%.1f", (t > 0 ? 100 * s / t : 0) }')
echo
echo "Telvoria benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $load_before at start, $load_after at end; processor time taken by the host (steal) $steal%; $(( $(date +%s) - started )) s"
echo
echo "| Measure | Ours | Reference | Ours / reference | Notes |"
echo "| --- | --- | --- | --- | --- |"
printf '%s\n' "${rows[@]}"
