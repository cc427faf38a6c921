#!/usr/bin/env bash
# Boots Debian's own kernel in a virtual machine with the virtual USB host controller dummy_hcd and
# runs the guest suite (guest-suite.sh) there: the host's root is the guest's /host (read-only), the
# results folder is shared back read-write. The kernel and busybox packages are fetched once with
# apt-get download into the cache folder and unpacked there; nothing is installed on the host.
#
#   run-vm.sh --build DIR --results DIR [--cache DIR] [--timeout SECONDS]
#
# Exits 0 when the guest suite ran to its end (the cases are checked on the results folder by
# check-results.sh), otherwise 1 with one line saying what is missing or what went wrong.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=""
results=""
cache=""
# The guest's four tool runs under software emulation took 116-134 s on an idle 8-core host, and once
# more than 170 s; the bound only ends a machine that never powers off, within the ctest entry's 400 s.
timeout_s=300

fail() {
  echo "kernel tests: $*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --results) results=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    *) fail "unknown option $1" ;;
  esac
done
[ -n "$build" ] && [ -n "$results" ] || fail "usage: run-vm.sh --build DIR --results DIR [--cache DIR] [--timeout SECONDS]"
build=$(cd "$build" && pwd)
cache=${cache:-$build/kernel-cache}

for tool in qemu-system-x86_64:qemu-system-x86 apt-get:apt apt-cache:apt dpkg-deb:dpkg timeout:coreutils; do
  command -v "${tool%%:*}" > /dev/null || fail "${tool%%:*} not found: install the package ${tool#*:} (scripts/setup)"
done
for program in app/zelmorix-scanner-diagnostic tests/kernel/zx_kernel_gadget tests/kernel/zx_kernel_expected; do
  [ -x "$build/$program" ] || fail "$build/$program not built"
done

# The kernel apt offers now: the image package the linux-image-amd64 meta package depends on.
kernel_package=$(apt-cache depends linux-image-amd64 2> /dev/null |
  sed -n 's/^ *Depends: \(linux-image-6\.1\.0-[0-9]*-amd64\)$/\1/p' | head -n 1)
[ -n "$kernel_package" ] || fail "apt offers no linux-image-6.1.0-*-amd64 package (run apt-get update)"
kernel_version=${kernel_package#linux-image-}

# Copies a module and, before it, every module it depends on (the "depends=" of its .modinfo) into
# the initramfs; module_files maps each module name to its file.
declare -A module_files=() copied=()
add_module() {
  local name=${1//-/_} file dependency
  [ -z "${copied[$name]:-}" ] || return 0
  copied[$name]=1
  file=${module_files[$name]:-}
  [ -n "$file" ] || fail "$kernel_package holds no module $1"
  for dependency in $(tr '\0' '\n' < "$file" | sed -n 's/^depends=//p' | tr ',' ' '); do
    add_module "$dependency"
  done
  mkdir -p "$staging/lib/modules/$kernel_version/$(dirname "${file#"$modules"/}")"
  cp "$file" "$staging/lib/modules/$kernel_version/${file#"$modules"/}"
}

# Writes the initramfs: busybox, init and the wanted modules.
make_initramfs() {
  local file name module
  rm -rf "$staging"
  mkdir -p "$staging/bin" "$staging/lib/modules/$kernel_version"
  cp "$busybox" "$staging/bin/busybox"
  ln -s busybox "$staging/bin/sh"
  install -m 755 "$here/guest-init.sh" "$staging/init"
  while IFS= read -r file; do
    name=${file##*/}
    name=${name%.ko}
    module_files[${name//-/_}]=$file
  done < <(find "$modules/kernel" -name '*.ko')
  for module in "${wanted[@]}"; do
    add_module "$module"
  done
  "$busybox" depmod -b "$staging" "$kernel_version" || fail "busybox depmod failed on the initramfs modules"
  (cd "$staging" && find . -mindepth 1 | "$busybox" cpio -o -H newc > "$initramfs" 2> /dev/null) ||
    fail "could not write $initramfs"
}

# Fetches a package once into the cache and unpacks it into the cache's root.
fetch() {
  local package=$1
  if ! compgen -G "$cache/debs/${package}_*.deb" > /dev/null; then
    (cd "$cache/debs" && apt-get download "$package" > "$cache/debs/$package.log" 2>&1) ||
      fail "apt-get download $package failed (see $cache/debs/$package.log)"
  fi
  if [ ! -e "$cache/root/.$package.unpacked" ]; then
    local deb
    deb=$(compgen -G "$cache/debs/${package}_*.deb" | head -n 1)
    dpkg-deb -x "$deb" "$cache/root" || fail "dpkg-deb could not unpack $deb"
    touch "$cache/root/.$package.unpacked"
  fi
}
mkdir -p "$cache/debs" "$cache/root"
fetch "$kernel_package"
fetch busybox-static

vmlinuz=$cache/root/boot/vmlinuz-$kernel_version
modules=$cache/root/lib/modules/$kernel_version
busybox=$cache/root/bin/busybox
[ -f "$vmlinuz" ] || fail "$kernel_package holds no $vmlinuz"
[ -x "$busybox" ] || fail "busybox-static holds no $busybox"

# The initramfs: busybox, the modules the guest loads (with everything they depend on) and init.
# Made again only when the kernel, the module list or init changed.
wanted=(virtio_pci 9pnet_virtio 9p configfs usb-common usbcore udc-core dummy_hcd libcomposite usb_f_fs usb_f_hid
  hid hid-generic usbhid usbmon)
initramfs=$cache/initramfs.cpio
staging=$cache/initramfs
initramfs_key="$kernel_version ${wanted[*]} $(md5sum < "$here/guest-init.sh")"
if [ ! -f "$initramfs" ] || [ "$(cat "$initramfs.key" 2> /dev/null)" != "$initramfs_key" ]; then
  make_initramfs
  echo "$initramfs_key" > "$initramfs.key"
fi

rm -rf "$results"
mkdir -p "$results"
results=$(cd "$results" && pwd)
cat > "$results/vm.env" << EOF
ZX_SOURCE=$(cd "$here/../.." && pwd)
ZX_BUILD=$build
ZX_KERNEL=$kernel_version
EOF

cpus=$(nproc)
[ "$cpus" -le 4 ] || cpus=4
# no_timer_check: under software emulation the kernel's check of the IO-APIC timer can miss its ticks
# and stop the boot with "IO-APIC + timer doesn't work".
echo "kernel tests: booting $kernel_package with $cpus virtual CPUs, results in $results"
status=0
timeout --foreground -k 5 "$timeout_s" qemu-system-x86_64 \
  -machine q35,accel=tcg -cpu max -smp "$cpus" -m 1536 \
  -nographic -no-reboot -monitor none -nic none -serial "file:$results/console.log" \
  -kernel "$vmlinuz" -initrd "$initramfs" \
  -append "console=ttyS0 panic=-1 no_timer_check quiet loglevel=4 zx.suite=$here/guest-suite.sh" \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$results,mount_tag=results,security_model=none,multidevs=remap" \
  < /dev/null > "$results/qemu.log" 2>&1 || status=$?
[ "$status" -ne 124 ] || fail "the virtual machine did not power off within $timeout_s s (see $results/console.log)"
[ "$status" -eq 0 ] || fail "qemu-system-x86_64 exited with $status (see $results/qemu.log)"
[ -f "$results/suite.done" ] || fail "the guest suite did not finish (see $results/console.log)"
cat "$results/suite.done"
