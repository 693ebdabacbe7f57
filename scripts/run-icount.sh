#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Instructions per call of the library's per-frame calls, the stable figures
# beside the benchmarks' ratios: on this machine with callgrind and, with
# --mipsel, on the camera's processor: the mipsel build run under qemu-user,
# its instruction trace summed over the calls.
#
#   scripts/run-icount.sh [--mipsel | --host-only] [--calls N] [--out DIR]
#
#   --mipsel   also count on the mipsel build (build-mipsel/; the sysroot
#              that scripts/cross-test.sh mipsel unpacks must be there), with
#              the soft-float build of the rate controller beside it
#   --host-only  count on this machine only (the default)
#   --calls N  calls counted per path (default 1000), after one that builds
#              what is built once
#   --out DIR  where the table goes (default bench-out): DIR/icount.md
#
# Debian's qemu-user has no plugins; its log (-d in_asm,exec,nochain) lists
# each translated block's instructions once and names every block that runs,
# so the count is the sum over the blocks that ran between the program's two
# marker functions.
set -eu
script_options="--mipsel --host-only --calls --out"
. "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."
mipsel=0 calls=1000 out=bench-out
while [ $# -gt 0 ]; do
  case $1 in
    --mipsel) mipsel=1 ;;
    --host-only) mipsel=0 ;;
    --calls) calls=$(option_value "$@"); shift ;;
    --out) out=$(option_value "$@"); shift ;;
    *) echo "usage: $0 [--mipsel | --host-only] [--calls N] [--out DIR]" >&2; exit 2 ;;
  esac
  shift
done
positive_number --calls "$calls"
command -v valgrind >/dev/null || { echo "valgrind is needed: scripts/install-deps.sh installs it" >&2; exit 1; }
mkdir -p "$out"

# call:floor pairs; no floor after the colon for calls without one.
pairs="jpeg_header:floor_header jpeg_header_trigger:floor_header_trigger
  user_data_get:floor_user_data sei: mpeg4_user_data: rate_control_update:"

[ -x build-bench/bench/velkor-icount ] ||
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKOR_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target velkor-icount >/dev/null

# host PATH: instructions in the calls, callgrind's total.
host() {
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/callgrind.$1" \
    build-bench/bench/velkor-icount "$1" "$calls" 2>"$out/callgrind.$1.log" >/dev/null ||
    { echo "velkor-icount $1 failed under callgrind:" >&2; cat "$out/callgrind.$1.log" >&2; exit 1; }
  awk '/^(summary|totals):/ { print $2; exit }' "$out/callgrind.$1"
}

if [ "$mipsel" = 1 ]; then
  triplet=mipsel-linux-gnu
  sysroot="$PWD/build-mipsel/cross-cache/sysroot"
  if [ ! -d "$sysroot/usr/lib/$triplet" ] || ! command -v qemu-mipsel >/dev/null ||
    ! command -v "$triplet-gcc" >/dev/null; then
    echo "no mipsel sysroot in build-mipsel/cross-cache, or no cross compiler or qemu-mipsel:" \
      "run scripts/cross-test.sh mipsel once" >&2
    exit 1
  fi
  # GCC's soft-float routines, from Debian's source package of the cross
  # compiler's GCC (only libgcc/soft-fp and its MIPS machine header are kept).
  major=$("$triplet-gcc" -dumpversion | cut -d. -f1)
  softfp="$PWD/build-mipsel/softfp"
  libgcc=$(ls -d "$softfp"/gcc-*/libgcc 2>/dev/null | head -n 1)
  if [ -z "$libgcc" ]; then
    mkdir -p "$softfp"
    (cd "$softfp" && { apt-get download "gcc-$major-source" 2>/dev/null ||
      { apt-get update -q >/dev/null && apt-get download "gcc-$major-source"; }; } >/dev/null)
    dpkg-deb --fsys-tarfile "$softfp"/gcc-"$major"-source_*.deb |
      tar -x -O --wildcards "./usr/src/gcc-$major/gcc-$major.*.tar.xz" |
      tar -xJ -C "$softfp" --wildcards '*/libgcc/soft-fp/*' '*/libgcc/config/mips/sfp-machine.h' \
        '*/include/longlong.h'
    rm -f "$softfp"/gcc-"$major"-source_*.deb
    libgcc=$(ls -d "$softfp"/gcc-*/libgcc | head -n 1)
  fi
  cmake -S . -B build-mipsel -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$triplet.cmake" -DVELKOR_SYSROOT="$sysroot" \
    -DVELKOR_SOFTFP_SOURCE="$libgcc" >/dev/null
  cmake --build build-mipsel -j "$(nproc)" --target velkor-icount rate_control_soft_float_test \
    >/dev/null
  # The soft-float build must decide exactly as the library does.
  qemu-mipsel -L "$sysroot" build-mipsel/bench/rate_control_soft_float_test
  pairs="$pairs rate_control_update_soft:"
fi

# mipsel PATH: "instructions FPU-instructions" in the calls.  FPU
# instructions: coprocessor 1 moves, loads, stores and branches, the
# arithmetic of .s/.d/.w/.l formats, and moves on FPU conditions.
mipsel() {
  qemu-mipsel -L "$sysroot" -d in_asm,exec,nochain -D /dev/stdout \
    build-mipsel/bench/velkor-icount "$1" "$calls" | awk '
    function key(pc) { pc = tolower(pc); sub(/^0x/, "", pc); sub(/^0+/, "", pc); return pc }
    /^IN:/ { block = 1; pc = ""; n = 0; f = 0; next }
    block && /^0x[0-9a-fA-F]+:/ {
      if (pc == "") pc = key(substr($1, 1, length($1) - 1))
      n++
      if ($2 ~ /c1|\.[sdwl]$|^mov[ft]$/) f++
      next
    }
    block { if (pc != "") { len[pc] = n; fpu[pc] = f } block = 0 }
    /^Trace / && state < 2 {
      split($4, field, "/")  # [cs_base/pc/flags/cflags]
      sym = NF >= 5 ? $5 : ""
      if (sym == "velkor_icount_begin") { state = 1; next }
      if (state == 0) next
      if (sym == "velkor_icount_end") { state = 2; next }
      pc = key(field[2])
      if (!(pc in len)) unknown++
      total += len[pc]; fp += fpu[pc]
    }
    END {
      if (state != 2 || unknown) { print "trace without both markers or with unlisted blocks" > "/dev/stderr"; exit 1 }
      print total, fp
    }'
}

per_call() { awk -v n="$1" -v c="$calls" 'BEGIN { printf "%.0f", n / c }'; }
over() { [ -n "$2" ] && awk -v n="$1" -v f="$2" 'BEGIN { printf "%.2f", n / f }' || true; }

{
  echo "Instructions per call ($calls calls after a first one that builds what is built once)."
  echo
  if [ "$mipsel" = 1 ]; then
    echo "| call | x86-64 (callgrind) | over its floor | mipsel (qemu-user) | over its floor | FPU instructions, mipsel |"
    echo "|---|---:|---:|---:|---:|---:|"
  else
    echo "| call | instructions per call | over its floor |"
    echo "|---|---:|---:|"
  fi
  for pair in $pairs; do
    path=${pair%%:*} floor=${pair#*:}
    hf="" mf=""
    case $path in
      *_soft) h="" ;;
      *) h=$(host "$path"); [ -z "$floor" ] || hf=$(host "$floor") ;;
    esac
    if [ "$mipsel" = 1 ]; then
      r=$(mipsel "$path")
      m=${r% *} mfpu=${r#* }
      [ -z "$floor" ] || { r=$(mipsel "$floor"); mf=${r% *}; }
      printf '| %s | %s | %s | %s | %s | %s |\n' "$path" "$([ -n "$h" ] && per_call "$h" || echo –)" \
        "$([ -n "$h" ] && over "$h" "$hf")" "$(per_call "$m")" "$(over "$m" "$mf")" "$(per_call "$mfpu")"
    else
      printf '| %s | %s | %s |\n' "$path" "$(per_call "$h")" "$(over "$h" "$hf")"
    fi
  done
} >"$out/icount.md"
# Written first, shown after: a count that fails stops the script with its
# status rather than leaving a short table behind tee.
cat "$out/icount.md"
