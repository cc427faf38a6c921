#!/usr/bin/env bash
# Checks one case of the kernel suite on the results folder that run-vm.sh handed back.
#
#   check-results.sh CASE RESULTS BUILD
#
# CASE: tree, rawusb, images, rebind, unplug, denied, udev. Prints every failed expectation on a
# line of its own and exits 1 when there was one. Reads the results only: the cases may be checked at
# once, each with its own in-process run.
set -euo pipefail

case_name=$1
results=$2
build=$3
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A check that ended otherwise than foreseen still fails the case with a line.
trap 'echo "FAILED ($case_name): \"$BASH_COMMAND\" ended with $? (line $LINENO)"' ERR

fail() {
  echo "FAILED ($case_name): $*"
  failures=$((failures + 1))
}

# The run folder the tool made below <results>/<run> (named by its start time).
run_folder() {
  local folders=("$results/$1"/*/)
  [ -d "${folders[0]}" ] || return 1
  echo "${folders[0]%/}"
}
report_text() {
  local folder
  folder=$(run_folder "$1") || return 1
  [ -f "$folder/ScannerDiagnose.htm" ] || return 1
  sed 's/<br>/\n/g' "$folder/ScannerDiagnose.htm"
}
# The lines of one device's test in a run's report, from its title to the next test or the debug log;
# nothing when the run left no report.
section() {
  { report_text "$1" || true; } | awk -v title="<font size=3 color=blue>$2</font>" '
    index($0, title) { inside = 1; next }
    inside && (/<font size=3 color=blue>(Test WN1|Raw Test GX1\/KM1)<\/font>/ || /Debug Log Data/) { exit }
    inside && NF { print }'
}
id_of() { sed -n "s/^$2=//p" "$results/ids-$1.txt" 2> /dev/null || true; }
vid_pid() { printf '%s:%s' "$(id_of "$1" idVendor | sed 's/^0x//')" "$(id_of "$1" idProduct | sed 's/^0x//')"; }
# The step's result as the console printed it ("Passed", "Warning", ...).
step_result() {
  awk -v step="$2" '{ i = index($0, "] ") } /^\[/ && substr($0, i + 2) == step { print substr($0, 2, i - 2); exit }' \
    "$results/$1.out" 2> /dev/null || true
}
title_of() { [ "$1" = wn1 ] && echo "Test WN1" || echo "Raw Test GX1/KM1"; }
step_of() { [ "$1" = wn1 ] && echo "Testing scanner: WN1" || echo "Testing scanner: KM1 / GX1"; }
# "exit status N", or the signal that ended a program.
status_text() {
  if [ -z "$1" ]; then
    echo "no exit status"
  elif [ "$1" -gt 128 ] 2> /dev/null; then
    echo "signal $(($1 - 128)) (exit status $1)"
  else
    echo "exit status $1"
  fi
}
# ": " and the first line of a program's error output, when it wrote one.
error_of() { sed -n '1s/^/: /p' "$1" 2> /dev/null || true; }
# Every run of the tool in the guest ends with 1 (Failed): the guest has no maker's install, so the
# step "Get ZELMORIX Components" fails. Any other status, a signal above all, fails the case.
check_tool_status() {
  local status
  status=$(cat "$results/$1.status" 2> /dev/null || true)
  if [ "$status" != 1 ]; then
    fail "the $1 run ended with $(status_text "$status"), not 1"
  elif [ "$(step_result "$1" "Get ZELMORIX Components")" != Failed ]; then
    fail "the $1 run ended with 1, but not because the maker's components are missing"
  fi
}
# What the same model gives in-process, made in this case's own folder: its report lines in
# $scratch/MODEL.lines, its images in $scratch/MODEL/. zx_kernel_expected exits 1 when the test's
# result is Failed, 2 when it could not run the test.
expect_in_process() {
  local out=$scratch/$1 status=0 result
  mkdir -p "$out"
  "$build/tests/kernel/zx_kernel_expected" --model "$1" --out "$out" > "$out.lines" 2> "$out.err" || status=$?
  result=$(sed -n 's/^result=//p' "$out.lines")
  if [ "$status" -eq 1 ] && [ "$result" = 1 ]; then
    return 0
  elif [ "$status" -eq 0 ] && [ -n "$result" ] && [ "$result" != 1 ]; then
    return 0
  fi
  fail "zx_kernel_expected --model $1 ended with $(status_text "$status")${result:+, result=$result}$(error_of "$out.err")"
  return 1
}
result_name() {
  case $1 in
    0) echo Passed ;;
    1) echo Failed ;;
    2) echo Warning ;;
    *) echo "result $1" ;;
  esac
}

[ -f "$results/suite.done" ] || fail "the guest suite did not finish: $(cat "$results/suite.aborted" 2> /dev/null)"
# The device programs served every run and end with 0 when told to stop.
for name in wn1 km1; do
  status=$(cat "$results/gadget-$name.status" 2> /dev/null || true)
  [ "$status" = 0 ] || fail "zx_kernel_gadget $name ended with $(status_text "$status")$(error_of "$results/gadget-$name.err")"
done
case $case_name in
  tree | rawusb | images | rebind) check_tool_status root ;;
  unplug | denied | udev) check_tool_status "$case_name" ;;
esac

case $case_name in
  tree)
    # Both scanners in the tree and in the device tables, with the ids and strings of their gadgets.
    report=$(report_text root) || fail "the root run left no report"
    grep -qx '\[Passed\] Connected ZELMORIX devices: 2' "$results/root.out" ||
      fail "the run did not count two ZELMORIX devices"
    [ "$(grep -o '<td>Root Hub</td>' <<< "$report" | wc -l)" -eq 2 ] || fail "the tree does not show the two buses"
    for name in wn1 km1; do
      manufacturer=$(id_of $name manufacturer)
      product=$(id_of $name product)
      serial=$(id_of $name serial)
      grep -qF "<td>$manufacturer $product($serial)</td>" <<< "$report" ||
        fail "$name is not in the USB tree as \"$manufacturer $product($serial)\""
      rows=$(grep -cF "<td>$manufacturer</td><td>" <<< "$(grep -F "</td><td>$(vid_pid $name)</td><td>$serial</td></tr>" <<< "$report")" || true)
      [ "$rows" -eq 2 ] || fail "$name ($(vid_pid $name), $serial) is in $rows of the two device tables"
    done
    ;;
  rawusb)
    # Each raw-USB test writes the lines of the in-process test of the same model, ends with its
    # result, and its transfers went over the kernel's USB core (usbmon saw them).
    for name in wn1 km1; do
      lines=$(section root "$(title_of $name)")
      [ -n "$lines" ] || { fail "the root report has no $(title_of $name) section"; continue; }
      expect_in_process $name || continue
      out=$scratch/$name
      while IFS= read -r line; do
        text=${line#*: }
        text=${text%% | *}
        grep -qF -- "$text" <<< "$lines" || fail "$name: the report lacks \"$text\""
      done < <(grep -E '^(Info|Warning|Error|Image): ' "$out.lines")
      want=$(result_name "$(sed -n 's/^result=//p' "$out.lines")")
      got=$(step_result root "$(step_of $name)")
      [ "$got" = "$want" ] || fail "$name: step \"$(step_of $name)\" is ${got:-missing}, in-process $want"
    done
    grep -q ' Ii:1:[0-9]*:1 ' "$results/usbmon-root.txt" || fail "usbmon saw no interrupt-in transfer of the WN1"
    grep -q ' Bi:2:[0-9]*:2 ' "$results/usbmon-root.txt" || fail "usbmon saw no bulk-in transfer of the KM1"
    ;;
  images)
    folder=$(run_folder root) || fail "the root run left no folder"
    for name in wn1 km1; do
      [ -n "$folder" ] || break
      expect_in_process $name || continue
      images=("$scratch/$name"/*.bmp)
      [ -f "${images[0]}" ] || { fail "$name: the in-process run saved no image"; continue; }
      for image in "${images[@]}"; do
        file=$(basename "$image")
        if [ ! -f "$folder/$file" ]; then
          fail "$name: the virtual machine's run saved no $file"
        elif ! cmp -s "$image" "$folder/$file"; then
          fail "$name: $file differs from the in-process run's ($(cmp "$image" "$folder/$file" | head -n 1))"
        fi
      done
    done
    ;;
  rebind)
    [ "$(cat "$results/wn1-driver-before.txt")" = usbhid ] || fail "usbhid did not bind the WN1 before the run"
    [ "$(cat "$results/wn1-driver-after.txt")" = usbhid ] ||
      fail "the WN1's interface is bound to \"$(cat "$results/wn1-driver-after.txt")\" after its test, not usbhid"
    grep -q 'Successful opened WN Scanner' <<< "$(section root "Test WN1")" || fail "the WN1 was never opened"
    ;;
  unplug)
    # Each gadget was unbound in the middle of its capture: from the unplug on, the device's test
    # writes an error line and saves no image, and the report and the status log are complete. The
    # unplug's first trace is the first line where the device's section departs from the root run's,
    # which was not disturbed.
    for name in wn1 km1; do
      [ -s "$results/unplug-$name.txt" ] || { fail "$name was not unplugged: its capture never started"; continue; }
      lines=$(section unplug "$(title_of $name)")
      [ -n "$lines" ] || { fail "the unplug report has no $(title_of $name) section"; continue; }
      after=$(awk 'NR == FNR { before[FNR] = $0; next } departed || $0 != before[FNR] { departed = 1; print }' \
        <(printf '%s\n' "$(section root "$(title_of $name)")") <(printf '%s\n' "$lines"))
      [ -n "$after" ] || { fail "$name: the report shows no trace of the unplug"; continue; }
      grep -q '<font color=red>ERROR: ' <<< "$after" || fail "$name: no error line after the unplug"
      if grep -q '<img ' <<< "$after"; then
        fail "$name: an image was saved after the unplug: $(grep -m 1 -o 'src="[^"]*"' <<< "$after")"
      fi
      [ "$(step_result unplug "$(step_of $name)")" = Failed ] || fail "$name: the step did not fail"
    done
    report=$(report_text unplug) || fail "the unplug run left no report"
    [[ "$report" == *"</body></html>" ]] || fail "the unplug run's report is not complete"
    grep -q '^\[[A-Za-z]*\] Finished$' "$results/unplug.out" || fail "the unplug run did not finish"
    ;;
  denied)
    # A user who may not open the nodes gets the README's line for each scanner.
    report=$(report_text denied) || fail "the denied run left no report"
    readme_line=$(grep -o 'Permission denied (see README, [A-Za-z ]*)' "$(dirname "$0")/../../README.md" | head -n 1 || true)
    [ -n "$readme_line" ] || fail "the README has no permission line"
    for open_text in "wn1:CreateFile for HID Open function (5): /dev/bus/usb/001/" \
      "km1:CreateFile for WinUSB Open function: /dev/bus/usb/002/"; do
      lines=$(grep -F "${open_text#*:}" <<< "$report" | grep -E '/[0-9]{3}: ' || true)
      [ -n "$lines" ] || { fail "${open_text%%:*}: no line \"${open_text#*:}...\""; continue; }
      grep -qF ": $readme_line" <<< "$lines" || fail "${open_text%%:*}: the open line is not the README's: $lines"
    done
    [ "$(step_result denied "$(step_of wn1)")" = Failed ] || fail "the WN1 step did not fail"
    [ "$(step_result denied "$(step_of km1)")" = Failed ] || fail "the KM1 step did not fail"
    ;;
  udev)
    # The same user at the local seat after the project's rule: both scanners open.
    report=$(report_text udev) || fail "the udev run left no report"
    grep -q 'Permission denied' <<< "$report" && fail "a node is still refused: $(grep -m1 'Permission denied' <<< "$report")"
    grep -q 'Successful opened WN Scanner' <<< "$report" || fail "the WN1 was not opened"
    grep -q 'Successful opened KM Scanner' <<< "$report" || fail "the KM1 was not opened"
    ;;
  *)
    fail "unknown case"
    ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "passed ($case_name)"
