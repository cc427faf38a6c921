#!/usr/bin/env bash
# The runner on a machine that lacks what it needs: it fails with one line naming what is missing,
# before anything is fetched or booted.
#
#   check-refusals.sh BUILD
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# A PATH of the host's tools, without the ones named.
tools_without() {
  local bin=$scratch/bin-$1 tool
  mkdir -p "$bin"
  for tool in bash env sed head find md5sum cat mkdir rm cp install tr ln dirname nproc touch timeout \
    apt-get apt-cache dpkg-deb qemu-system-x86_64; do
    [[ " $* " == *" $tool "* ]] || ln -sf "$(command -v "$tool")" "$bin/$tool"
  done
  echo "$bin"
}

# expect NAME WANTED-LINE PATH: the runner exits 1 and its whole output is the wanted line.
expect() {
  local output status
  output=$(PATH=$3 "$here/run-vm.sh" --build "$build" --results "$scratch/results" --cache "$scratch/cache" 2>&1)
  status=$?
  if [ "$status" -ne 1 ] || [ "$output" != "$2" ]; then
    echo "FAILED ($1): exit $status, output:"
    echo "$output"
    failures=$((failures + 1))
  fi
  if [ -e "$scratch/cache/debs" ]; then
    echo "FAILED ($1): the runner went on to fetch packages"
    failures=$((failures + 1))
  fi
}

expect "no qemu" "kernel tests: qemu-system-x86_64 not found: install the package qemu-system-x86 (scripts/setup)" \
  "$(tools_without qemu-system-x86_64)"
expect "no dpkg-deb" "kernel tests: dpkg-deb not found: install the package dpkg (scripts/setup)" \
  "$(tools_without dpkg-deb)"

# An apt that offers no kernel package.
bin=$(tools_without apt-cache)
printf '#!/bin/sh\necho "linux-image-amd64"\n' > "$bin/apt-cache"
chmod +x "$bin/apt-cache"
expect "no kernel package" \
  "kernel tests: apt offers no linux-image-6.1.0-*-amd64 package (run apt-get update)" "$bin"

[ "$failures" -eq 0 ] || exit 1
echo "passed (refusals)"
