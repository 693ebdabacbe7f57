#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs the whole test suite under valgrind's memcheck: every test program,
# the plugin's included, must finish with no memory error and no definite or
# indirect leak.
#   scripts/run-valgrind.sh [ctest arguments...]
set -eu
script_options="*"
. "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# CMake puts the emulator in front of every test program that it built; the
# script tests (exports, installed headers, format) run as they are.
memcheck="valgrind;-q;--error-exitcode=99;--leak-check=full;--show-leak-kinds=definite,indirect"
memcheck="$memcheck;--errors-for-leak-kinds=definite,indirect;--num-callers=30"
memcheck="$memcheck;--suppressions=$PWD/testing/valgrind.supp"
cmake -S . -B build-valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$memcheck" >/dev/null
cmake --build build-valgrind -j "$(nproc)"
# Left out: no_float_test single-steps a child with ptrace, which valgrind's
# synthetic processor cannot be traced through.  Cases left out by name:
# - RtspTest.UserDataSurvivesInH264AndMpeg4AndOnlyTheTablesInJpeg waits a
#   real-time deadline (30 frames decoded from the live server in 15 s) that
#   memcheck's tenfold slowdown misses;
# - JpegEncTest.FullRangeLikeTheMp4 decodes its reference with libavcodec's
#   H.264 decoder, whose output memcheck takes for uninitialised (origin: the
#   decoder's pool buffers, written by its vector code).
# The other real-time cases skip themselves under an emulator.
export GTEST_FILTER="-RtspTest.UserDataSurvivesInH264AndMpeg4AndOnlyTheTablesInJpeg:JpegEncTest.FullRangeLikeTheMp4"
cd build-valgrind
exec ctest --output-on-failure -j "$(nproc)" --timeout 1800 \
  -E 'installed_c99_test|format_test|no_float_test' "$@"
