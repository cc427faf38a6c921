#!/usr/bin/env bash
# check-results.sh on the results of a real boot (fixtures/results), where every case passes, and on
# copies corrupted the ways a broken run leaves them, where each case the corruption concerns fails
# with a line naming it. Boots nothing.
#
#   check-corrupted.sh BUILD
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# The fixture keeps the files of a real boot's results that check-results.sh reads, but for the root
# run's images: that run saved the same bytes as the in-process run (what kernel.images checks on
# every boot), so they are made here once.
mkdir -p "$scratch/images"
for model in wn1 km1; do
  "$build/tests/kernel/zx_kernel_expected" --model "$model" --out "$scratch/images" > /dev/null || [ $? -eq 1 ]
done

# A build whose expectation program cannot run the test.
mkdir -p "$scratch/broken-build/tests/kernel"
printf '#!/bin/sh\necho "zx_kernel_expected: the test could not run" >&2\nexit 2\n' \
  > "$scratch/broken-build/tests/kernel/zx_kernel_expected"
chmod +x "$scratch/broken-build/tests/kernel/zx_kernel_expected"

# The corruptions, each run in a fresh copy of the results folder.
intact() { :; }
expectation_fails() { :; } # the results are intact; the build's expectation program is broken
root_crashed() { echo 139 > root.status; }
denied_passed() { echo 0 > denied.status; }
udev_status_lost() { rm udev.status; }
km1_program_failed() {
  echo 1 > gadget-km1.status
  echo "zx_kernel_gadget: ep2 write failed" > gadget-km1.err
}
# One byte of an image the root run saved, turned into another value.
image_byte_changed() {
  local image byte
  image=$(echo root/*/RAW_WN1_12345678_Raw.bmp)
  byte=$(od -An -tu1 -j 2000 -N 1 "$image")
  printf %b "\\0$(printf %03o $((255 - byte)))" | dd of="$image" bs=1 seek=2000 conv=notrunc status=none
  ! cmp -s "$image" "$scratch/images/RAW_WN1_12345678_Raw.bmp"
}
# One Info line of the root report's WN1 section that differs from the in-process run's.
wn1_info_changed() {
  sed -i 's|Firmware version: 1\.2\.3\.4<br>|Firmware version: 1.2.3.5<br>|' root/*/ScannerDiagnose.htm
  grep -q 'Firmware version: 1\.2\.3\.5<br>' root/*/ScannerDiagnose.htm
}
# The KM1 step's result on the console other than the in-process run's.
km1_result_changed() {
  sed -i 's|^\[Warning\] Testing scanner: KM1 / GX1$|[Passed] Testing scanner: KM1 / GX1|' root.out
  grep -qx '\[Passed\] Testing scanner: KM1 / GX1' root.out
}
# An image between the KM1's first error after the unplug and its last one.
image_after_unplug() {
  sed -i 's|ERROR: No suitable connection timout found</font></b><br>|&<img src="RAW_KM1_12345678_Captured.bmp" ><br>|' \
    unplug/*/ScannerDiagnose.htm
  grep -q 'timout found</font></b><br><img ' unplug/*/ScannerDiagnose.htm
}

# check CORRUPTION BUILD CASE: in the background, checks the case on a fresh copy of the results
# with the corruption made; leaves the output and the exit status beside the copy.
check() {
  local copy=$scratch/$1-$3
  cp -R "$here/fixtures/results" "$copy"
  cp "$scratch/images"/*.bmp "$copy"/root/*/
  (
    cd "$copy"
    if ! "$1"; then
      echo "the corruption no longer applies to the fixture" > "$copy.out"
      echo corruption > "$copy.status"
      exit
    fi
    status=0
    "$here/check-results.sh" "$3" "$copy" "$2" > "$copy.out" 2>&1 || status=$?
    echo "$status" > "$copy.status"
  ) &
}

# expect CORRUPTION BUILD CASES [TEXT]: after the corruption, each case named fails with a line
# holding TEXT, or passes when there is no TEXT.
rows=()
expect() {
  local name
  for name in $3; do
    check "$1" "$2" "$name"
    rows+=("$1|$name|${4:-}")
  done
}

all="tree rawusb images rebind unplug denied udev"
expect intact "$build" "$all"
expect root_crashed "$build" "tree rawusb images rebind" "the root run ended with signal 11 (exit status 139), not 1"
expect denied_passed "$build" "denied" "the denied run ended with exit status 0, not 1"
expect udev_status_lost "$build" "udev" "the udev run ended with no exit status, not 1"
expect km1_program_failed "$build" "$all" "zx_kernel_gadget km1 ended with exit status 1: zx_kernel_gadget: ep2 write failed"
expect expectation_fails "$scratch/broken-build" "rawusb images" \
  "zx_kernel_expected --model wn1 ended with exit status 2: zx_kernel_expected: the test could not run"
expect image_byte_changed "$build" "images" "wn1: RAW_WN1_12345678_Raw.bmp differs from the in-process run's"
expect wn1_info_changed "$build" "rawusb" "wn1: the report lacks \"Firmware version: 1.2.3.4\""
expect km1_result_changed "$build" "rawusb" "km1: step \"Testing scanner: KM1 / GX1\" is Passed, in-process Warning"
expect image_after_unplug "$build" "unplug" "km1: an image was saved after the unplug: src=\"RAW_KM1_12345678_Captured.bmp\""
wait

for row in "${rows[@]}"; do
  IFS='|' read -r corruption name text <<< "$row"
  output=$(cat "$scratch/$corruption-$name.out")
  status=$(cat "$scratch/$corruption-$name.status")
  if [ -z "$text" ]; then
    [ "$status" = 0 ] && [ "$output" = "passed ($name)" ] && continue
    echo "FAILED ($corruption, $name): wanted a pass, got exit $status:"
  else
    [ "$status" = 1 ] && grep -qF "FAILED ($name): $text" <<< "$output" && continue
    echo "FAILED ($corruption, $name): wanted exit 1 and \"FAILED ($name): $text\", got exit $status:"
  fi
  echo "$output"
  failures=$((failures + 1))
done

[ "$failures" -eq 0 ] || exit 1
echo "passed (corrupted results)"
