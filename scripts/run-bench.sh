#!/bin/sh
# Measures the library's per-frame work against floors measured in the same
# run, counts instructions per call with callgrind, plots how cost grows with
# the work, and compares the rate controller on libx264 with x264's own rate
# control.  Everything lands in bench-out/.
#   scripts/run-bench.sh [--no-x264]     --no-x264: leave out the encoder comparison
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
x264=1
[ "${1:-}" = --no-x264 ] && x264=0
out=bench-out
mkdir -p "$out"

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKOR_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target velkor-bench velkor-icount ratecontrol-x264

# Ratios: each figure the median of 9 repetitions over the median of its
# floor's, the repetitions of all benchmarks run in random order so that a
# change in the machine's load does not fall on one side of a ratio.
build-bench/bench/velkor-bench --benchmark_repetitions=9 --benchmark_min_time=0.1 \
  --benchmark_enable_random_interleaving=true --velkor_out="$out" >"$out/bench.txt"
cat "$out/ratios.md"

# Instructions per call: callgrind counts only around 1000 calls, after a first
# call that builds the tables and the channel's record.
calls=1000
{
  echo "| path | instructions per call | over its floor |"
  echo "|---|---:|---:|"
  for pair in jpeg_header:floor_header jpeg_header_trigger:floor_header_trigger \
              user_data_get:floor_user_data rate_control_update:; do
    path=${pair%%:*}
    floor=${pair#*:}
    for p in $path $floor; do
      valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/callgrind.$p" \
        build-bench/bench/velkor-icount "$p" $calls 2>/dev/null
    done
    count() { awk '/^(summary|totals):/ { print $2; exit }' "$out/callgrind.$1"; }
    n=$(count "$path")
    if [ -n "$floor" ]; then
      f=$(count "$floor")
      awk -v p="$path" -v n="$n" -v f="$f" -v c=$calls \
        'BEGIN { printf "| %s | %.0f | %.2f |\n", p, n / c, n / f }'
    else
      awk -v p="$path" -v n="$n" -v c=$calls 'BEGIN { printf "| %s | %.0f | |\n", p, n / c }'
    fi
  done
} | tee "$out/icount.md"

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
  echo "growth plot: $out/growth.png"
fi

if [ "$x264" = 1 ] && [ -x build-bench/tools/ratecontrol-x264/ratecontrol-x264 ]; then
  build-bench/tools/ratecontrol-x264/ratecontrol-x264 --out "$out"
fi
