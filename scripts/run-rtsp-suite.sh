# SPDX-License-Identifier: LGPL-2.1-or-later
# Sourced by the long RTSP checks (run-rtsp-abuse.sh, run-rtsp-fuzz.sh), in
# the source tree: run_access_test FILTER builds the normal build's server,
# plugin and access test, then runs the test's cases that FILTER names in
# place of the shell, with the environment the caller set.
run_access_test() {
  scripts/install-deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)" --target velkor_rtsp_access_test velkor-rtsp gstvelkor
  cd build/tools/velkor-rtsp/tests
  GST_REGISTRY="$PWD/registry.bin" exec ./velkor_rtsp_access_test --gtest_filter="$1"
}
