#!/bin/sh
# The kernel suite inside the virtual machine (busybox sh, root, outside the chroot). It presents a
# WN1 on dummy_udc.0 and a KM1 on dummy_udc.1 through zx_kernel_gadget and runs the real tool from
# the build tree, chrooted into the host's root, four times; check-results.sh reads what it leaves:
#   root/     as root, both scanners tested
#   unplug/   as root; each gadget unbound from its controller in the middle of its capture
#   denied/   as an unprivileged user on nodes only root may open
#   udev/     as that user after the project's udev rule gave the seat's user access
# plus <run>.status (the tool's exit status: 1, as the guest has no maker's install), <run>.out (its
# console), gadget-*.status (each device program's), ids-*.txt, wn1-driver-*.txt.
. /results/vm.env
H=/host
gadget_program=$ZX_BUILD/tests/kernel/zx_kernel_gadget
tool=$ZX_BUILD/app/zelmorix-scanner-diagnostic
rule=$ZX_BUILD/packaging/udev/70-zelmorix-usb.rules
gadgets=/sys/kernel/config/usb_gadget
user=65534

say() { echo "suite: $(cut -d' ' -f1 /proc/uptime) s: $*"; }
abort() {
  say "$*"
  echo "aborted: $*" > /results/suite.aborted
  exit 1
}
# Polls a command until it holds, for at most $1 seconds of the machine's uptime.
wait_for() {
  local deadline=$(($(cut -d. -f1 /proc/uptime) + $1))
  shift
  while ! "$@" 2> /dev/null; do
    [ "$(cut -d. -f1 /proc/uptime)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
host_env="/usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp LANG=C.UTF-8 SYSTEMD_IGNORE_CHROOT=1"
in_host() { chroot $H $host_env "$@"; }

for module in configfs usb-common usbcore udc-core libcomposite usb_f_fs hid hid-generic usbhid usbmon; do
  modprobe "$module" || abort "cannot load $module"
done
modprobe dummy_hcd num=2 || abort "cannot load dummy_hcd"
mount -t configfs configfs /sys/kernel/config || abort "cannot mount configfs"
mount -t debugfs debugfs /sys/kernel/debug || abort "cannot mount debugfs"

# The chroot: the shared root is read-only, so everything written lives in its own mounts.
mount -t proc proc $H/proc
mount -t sysfs sysfs $H/sys
mount -t devtmpfs devtmpfs $H/dev
# The tree under test may itself lie below /tmp or /run (a clone there): it is kept aside and bound
# back over the chroot's own mounts.
mkdir -p /keep/source /keep/build
mount -o bind $H$ZX_SOURCE /keep/source || abort "cannot keep the source tree $ZX_SOURCE"
mount -o bind $H$ZX_BUILD /keep/build || abort "cannot keep the build tree $ZX_BUILD"
mount -t tmpfs tmpfs $H/tmp
mount -t tmpfs tmpfs $H/run
for tree in source:$ZX_SOURCE build:$ZX_BUILD; do
  case ${tree#*:} in
    /tmp/* | /run/*)
      mkdir -p $H${tree#*:}
      mount -o bind /keep/${tree%%:*} $H${tree#*:} || abort "cannot bind ${tree#*:} into the chroot" ;;
  esac
done
mkdir -p $H/run/results $H/run/ffs
mount -o bind /results $H/run/results || abort "cannot bind the results folder into the chroot"
say "modules loaded, chroot ready"

# start_gadget NAME MODEL UDC BUS: the gadget's ids come from the device program itself.
start_gadget() {
  local name=$1 model=$2 udc=$3 g=$gadgets/$1 key value
  in_host "$gadget_program" --model "$model" --print-ids > /results/ids-$name.txt ||
    abort "$gadget_program --model $model --print-ids failed"
  mkdir -p $g/strings/0x409 $g/configs/c.1 $g/functions/ffs.$name || abort "cannot create gadget $name"
  while IFS= read -r line; do
    key=${line%%=*}
    value=${line#*=}
    case $key in
      idVendor | idProduct | bcdDevice) echo "$value" > $g/$key ;;
      manufacturer) printf '%s' "$value" > $g/strings/0x409/manufacturer ;;
      product) printf '%s' "$value" > $g/strings/0x409/product ;;
      serial) printf '%s' "$value" > $g/strings/0x409/serialnumber ;;
    esac
  done < /results/ids-$name.txt
  ln -s $g/functions/ffs.$name $g/configs/c.1/
  mkdir -p $H/run/ffs/$name
  mount -t functionfs $name $H/run/ffs/$name || abort "cannot mount functionfs $name"
  # Started as a plain command, so that $! is the program itself (chroot and env exec it).
  chroot $H $host_env "$gadget_program" --model "$model" --ffs /run/ffs/$name > /tmp/$name.out 2> /results/gadget-$name.err &
  eval "pid_$name=$!"
  wait_for 30 grep -qx ready /tmp/$name.out || abort "zx_kernel_gadget $model never said ready"
  echo "$udc" > $g/UDC || abort "cannot bind $name to $udc"
}

# The scanner on bus N is enumerated, and a WN1 also taken by usbhid.
enumerated() { [ -e /sys/bus/usb/devices/$1-1/idVendor ]; }
wn1_driver() { basename "$(readlink /sys/bus/usb/devices/1-1:1.0/driver 2> /dev/null)"; }
usbhid_bound() { [ "$(wn1_driver)" = usbhid ]; }
# Says which scanner is missing; the runs go on without it, and the checks name what it lacks.
wait_for_scanners() {
  wait_for 30 enumerated 1 || say "the WN1 is not enumerated on bus 1"
  wait_for 30 enumerated 2 || say "the KM1 is not enumerated on bus 2"
  wait_for 30 usbhid_bound || say "usbhid has not bound the WN1"
}

start_gadget wn1 wn1 dummy_udc.0
start_gadget km1 km1 dummy_udc.1
wait_for_scanners
say "both scanners enumerated"
wn1_driver > /results/wn1-driver-before.txt

# run_tool NAME [unprivileged]
run_tool() {
  local name=$1
  mkdir -p /results/$name
  chmod 777 /results/$name
  if [ "${2:-}" = unprivileged ]; then
    in_host setpriv --reuid=$user --regid=$user --clear-groups "$tool" --cli -p /run/results/$name \
      < /dev/null > /results/$name.out 2>&1
  else
    in_host "$tool" --cli -p /run/results/$name < /dev/null > /results/$name.out 2>&1
  fi
  echo $? > /results/$name.status
  say "tool run $name ended with $(cat /results/$name.status)"
}

# The wire during the first run: every transfer the tool made, as the kernel's USB core saw it.
cat /sys/kernel/debug/usb/usbmon/0u > /results/usbmon-root.txt &
monitor=$!
run_tool root
kill $monitor
wn1_driver > /results/wn1-driver-after.txt

# unplug_during_capture NAME BUS AWK-CONDITION: watches the bus on usbmon; at the first request the
# condition names (one of the capture's), stops the device program so that the capture cannot end,
# unbinds the gadget from its controller and lets the program go on.
unplug_during_capture() {
  local name=$1 bus=$2 condition=$3
  local pid
  eval "pid=\$pid_$name"
  (
    awk "$condition { print; exit }" /sys/kernel/debug/usb/usbmon/${bus}u > /results/unplug-$name.txt &
    echo $! > /tmp/watch-$name.pid
    wait $!
    [ -s /results/unplug-$name.txt ] || exit 0
    kill -STOP "$pid"
    (sleep 5; kill -CONT "$pid") & # never left stopped, should the unbind wait for the program
    echo "" > $gadgets/$name/UDC
    kill -CONT "$pid"
  ) &
  eval "unplug_$name=$!"
}
# The WN1's image arrives as physical-descriptor blocks (GET_DESCRIPTOR 0x23 to the interface); the
# KM1's as bulk-in reads of whole frames.
unplug_during_capture wn1 1 '$3 == "S" && $4 ~ /^Ci:/ && $5 == "s" && $6 == "81" && $7 == "06" && $8 ~ /^23/'
unplug_during_capture km1 2 '$3 == "S" && $4 ~ /^Bi:/ && $6 + 0 >= 65536'
run_tool unplug
for name in wn1 km1; do
  kill "$(cat /tmp/watch-$name.pid)" 2> /dev/null
  wait "$(eval echo \$unplug_$name)"
  [ -s /results/unplug-$name.txt ] || say "$name was not unplugged: its capture never started"
done
# Plugged in again: each program keeps serving across the unbind.
for name in wn1 km1; do
  [ -n "$(cat $gadgets/$name/UDC)" ] && continue
  [ $name = wn1 ] && udc=dummy_udc.0 || udc=dummy_udc.1
  echo $udc > $gadgets/$name/UDC || say "cannot bind $name to $udc again"
done
wait_for_scanners

run_tool denied unprivileged

mkdir -p $H/run/udev/rules.d $H/run/systemd/seats
cp $H$rule $H/run/udev/rules.d/ || abort "no udev rule at $rule"
# The user at the local seat, as logind would record it.
printf 'ACTIVE=c1\nACTIVE_UID=%s\n' $user > $H/run/systemd/seats/seat0
in_host /lib/systemd/systemd-udevd --daemon --resolve-names=never || abort "systemd-udevd did not start"
in_host udevadm trigger --action=add --subsystem-match=usb --subsystem-match=hidraw
in_host udevadm settle --timeout=30 || say "udevadm settle timed out"
ls -l /dev/bus/usb/*/* /dev/hidraw* > /results/udev-nodes.txt 2>&1
run_tool udev unprivileged
in_host udevadm control --exit

for name in wn1 km1; do
  pid=$(eval echo \$pid_$name)
  kill -TERM "$pid" 2> /dev/null
  wait "$pid"
  echo $? > /results/gadget-$name.status
done
for name in root unplug denied udev; do
  printf '%s=%s ' $name "$(cat /results/$name.status)"
done > /results/suite.done
echo >> /results/suite.done
