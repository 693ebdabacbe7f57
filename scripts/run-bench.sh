#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Measures the library's per-frame work against floors measured in the same
# run, counts instructions per call with callgrind, plots how cost grows with
# the work, and compares the rate controller on libx264 with x264's own rate
# control.  Everything lands in bench-out/.
#
#   scripts/run-bench.sh [--no-x264] [--runs N] [--cpus A,B]
#
#   --no-x264   leave out the encoder comparison (the longest part: about
#               4 minutes of 30-second sequences on one core)
#   --runs N    runs of the whole benchmark set (default 5); every figure is
#               the median of its N ratios, shown with the lowest and highest
#   --cpus A,B  the two processors the runs are pinned to (default 0,1):
#               single-threaded benchmarks run on A alone, the threaded ones
#               (up to 8 threads) on A and B together
set -eu
script_options="--no-x264 --runs --cpus"
. "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."
x264=1 runs=5 cpus=0,1
while [ $# -gt 0 ]; do
  case $1 in
    --no-x264) x264=0 ;;
    --runs) runs=$(option_value "$@"); shift ;;
    --cpus) cpus=$(option_value "$@"); shift ;;
    *) echo "usage: $0 [--no-x264] [--runs N] [--cpus A,B]" >&2; exit 2 ;;
  esac
  shift
done
positive_number --runs "$runs"
one=${cpus%%,*} two=${cpus#*,}
case "$one,$two" in
  *[!0-9,]* | ,* | *, | *,*,* | "$cpus,$cpus") echo "$0: --cpus takes two processor numbers: A,B" >&2; exit 2 ;;
esac
{ taskset -c "$one" true && taskset -c "$two" true; } 2>/dev/null || { echo "processors $cpus are not both available here" >&2; exit 2; }

scripts/install-deps.sh
out=bench-out
mkdir -p "$out/runs"
rm -f "$out"/runs/run-*.tsv

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKOR_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target velkor-bench velkor-icount ratecontrol-x264

# Each run: the single-threaded benchmarks pinned to processor A and the
# threaded ones to A and B, the two halves in alternating order; within a
# half, 5 repetitions of every benchmark in random order, so that a change in
# the machine's load does not fall on one side of a ratio.  A run's figure is
# the median over the median of its floor's repetitions.
bench=build-bench/bench/velkor-bench
flags="--benchmark_repetitions=5 --benchmark_min_time=0.05 --benchmark_enable_random_interleaving=true"
echo "velkor-bench: $runs runs, single-threaded on processor $one, threaded on $cpus"
single() { taskset -c "$one" $bench $flags --benchmark_filter=-threads --velkor_costs="$out/runs/single.tsv"; }
threaded() { taskset -c "$cpus" $bench $flags --benchmark_filter=threads --velkor_costs="$out/runs/threaded.tsv"; }
: >"$out/bench.txt"
i=1
while [ "$i" -le "$runs" ]; do
  echo "run $i of $runs"
  if [ $((i % 2)) = 1 ]; then
    single >>"$out/bench.txt" 2>&1
    threaded >>"$out/bench.txt" 2>&1
  else
    threaded >>"$out/bench.txt" 2>&1
    single >>"$out/bench.txt" 2>&1
  fi
  cat "$out/runs/single.tsv" "$out/runs/threaded.tsv" >"$out/runs/run-$i.tsv"
  i=$((i + 1))
done
$bench --velkor_summarize="$out/runs" >/dev/null
{
  echo "Pinned: single-threaded benchmarks on processor $one, threaded ones on processors $cpus."
  cat "$out/runs/ratios.md"
} >"$out/ratios.md"
cat "$out/ratios.md"
cp "$out"/runs/growth*.dat "$out/"

# Instructions per call on this machine (callgrind): the stable figures.
scripts/run-icount.sh --host-only --out "$out"

# How cost grows with the work: cost over the floor at the smallest size.
if command -v gnuplot >/dev/null; then
  gnuplot <<EOF
set terminal pngcairo size 1200,380 font ",10" noenhanced
set output "$out/growth.png"
set multiplot layout 1,3
set key top left
set grid
set yrange [0:*]
set ylabel "cost / floor at the smallest size"
set title "JPEG header against trigger data length"
set xlabel "trigger data (bytes)"
plot "$out/growth0.dat" using 1:2 with linespoints title "gst_velkor_lib_jpeg_header", \
     "" using 1:3 with linespoints title "floor: lock + copy"
set title "SEI against payload length"
set xlabel "payload (bytes)"
plot "$out/growth1.dat" using 1:2 with linespoints title "h264_insert_sei", \
     "" using 1:3 with linespoints title "floor: copy"
set title "image overlay against image area"
set xlabel "million pixels"
plot "$out/growth2.dat" using (\$1/1e6):2 with linespoints title "gst_velkor_lib_render_image_overlay", \
     "" using (\$1/1e6):3 with linespoints title "floor: read + one pass"
unset multiplot
EOF
  echo "growth plot: $out/growth.png (medians of the $runs runs)"
fi

if [ "$x264" = 1 ] && [ -x build-bench/tools/ratecontrol-x264/ratecontrol-x264 ]; then
  taskset -c "$one" build-bench/tools/ratecontrol-x264/ratecontrol-x264 --out "$out"
fi
