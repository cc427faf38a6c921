#!/bin/sh
# The virtual machine's first process (busybox): mounts the host's root at /host and the results
# folder at /results, then hands over to the suite named on the kernel command line. The machine
# powers off whatever the suite does.
/bin/busybox --install -s /bin
export PATH=/bin

mkdir -p /proc /sys /dev /host /results /tmp
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp

halt_now() {
  echo "guest: $*"
  sync
  poweroff -f
}

for module in virtio_pci 9pnet_virtio 9p; do
  modprobe "$module" || halt_now "cannot load $module"
done
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose host /host ||
  halt_now "cannot mount the host's root"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 results /results ||
  halt_now "cannot mount the results folder"

suite=$(sed -n 's/.*zx\.suite=\([^ ]*\).*/\1/p' /proc/cmdline)
[ -n "$suite" ] || halt_now "no zx.suite= on the kernel command line"
sh "/host$suite" > /results/suite.log 2>&1
echo "guest: suite ended with $?"
sync
umount /results
poweroff -f
