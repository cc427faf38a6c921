#!/usr/bin/env bash
# Checks one case of the kernel suite on the results folder that run-vm.sh handed back.
#
#   check-results.sh CASE RESULTS BUILD
#
# CASE: tree, rawusb, images, rebind, unplug, denied, udev. Prints every failed expectation on a
# line of its own and exits 1 when there was one.
set -uo pipefail

case_name=$1
results=$2
build=$3
failures=0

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
# The lines of one device's test in a run's report, from its title to the next test or the debug log.
section() {
  report_text "$1" | awk -v title="<font size=3 color=blue>$2</font>" '
    index($0, title) { inside = 1; next }
    inside && (/<font size=3 color=blue>(Test WN1|Raw Test GX1\/KM1)<\/font>/ || /Debug Log Data/) { exit }
    inside && NF { print }'
}
id_of() { sed -n "s/^$2=//p" "$results/ids-$1.txt"; }
vid_pid() { printf '%s:%s' "$(id_of "$1" idVendor | sed 's/^0x//')" "$(id_of "$1" idProduct | sed 's/^0x//')"; }
# The step's result as the console printed it ("Passed", "Warning", ...).
step_result() {
  awk -v step="$2" '{ i = index($0, "] ") } /^\[/ && substr($0, i + 2) == step { print substr($0, 2, i - 2); exit }' \
    "$results/$1.out" 2> /dev/null
}
title_of() { [ "$1" = wn1 ] && echo "Test WN1" || echo "Raw Test GX1/KM1"; }
step_of() { [ "$1" = wn1 ] && echo "Testing scanner: WN1" || echo "Testing scanner: KM1 / GX1"; }
# What the same model gives in-process: its report lines and images, made once per results folder.
expected() {
  local out=$results/expected/$1
  if [ ! -f "$out.lines" ]; then
    mkdir -p "$out"
    "$build/tests/kernel/zx_kernel_expected" --model "$1" --out "$out" > "$out.lines" 2> "$out.err" ||
      [ $? -eq 1 ] || { fail "zx_kernel_expected --model $1: $(cat "$out.err")"; return 1; }
  fi
  echo "$out"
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
      rows=$(grep -cF "<td>$manufacturer</td><td>" <<< "$(grep -F "</td><td>$(vid_pid $name)</td><td>$serial</td></tr>" <<< "$report")")
      [ "$rows" -eq 2 ] || fail "$name ($(vid_pid $name), $serial) is in $rows of the two device tables"
    done
    ;;
  rawusb)
    # Each raw-USB test writes the lines of the in-process test of the same model, ends with its
    # result, and its transfers went over the kernel's USB core (usbmon saw them).
    for name in wn1 km1; do
      lines=$(section root "$(title_of $name)")
      [ -n "$lines" ] || { fail "the root report has no $(title_of $name) section"; continue; }
      out=$(expected $name) || continue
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
    for name in wn1 km1; do
      out=$(expected $name) || continue
      folder=$(run_folder root) || { fail "the root run left no folder"; break; }
      images=("$out"/*.bmp)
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
    # Each gadget was unbound in the middle of its capture: the device's test ends with an error line,
    # saves no image, and the report and the status log are complete.
    for name in wn1 km1; do
      [ -s "$results/unplug-$name.txt" ] || { fail "$name was not unplugged: its capture never started"; continue; }
      lines=$(section unplug "$(title_of $name)")
      error=$(grep -n '<font color=red>ERROR: ' <<< "$lines" | tail -n 1)
      [ -n "$error" ] || { fail "$name: no error line after the unplug"; continue; }
      if grep -q '<img ' <<< "$(sed -n "${error%%:*},\$p" <<< "$lines")"; then
        fail "$name: an image was saved after the unplug"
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
    readme_line=$(grep -o 'Permission denied (see README, [A-Za-z ]*)' "$(dirname "$0")/../../README.md" | head -n 1)
    [ -n "$readme_line" ] || fail "the README has no permission line"
    for open_text in "wn1:CreateFile for HID Open function (5): /dev/bus/usb/001/" \
      "km1:CreateFile for WinUSB Open function: /dev/bus/usb/002/"; do
      lines=$(grep -F "${open_text#*:}" <<< "$report" | grep -E '/[0-9]{3}: ')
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
