#!/usr/bin/env bash
# Proves that portable Linux binaries (x86-64 or arm64) run on every glibc
# system from the floor on: the only shared libraries they need are glibc's
# and the GCC runtime's (libgcc_s.so.1), and no symbol version they need of
# glibc is above GLIBC_2.34. Fails naming what is more; prints what each needs.
# Usage: scripts/check-portable-binary.sh FILE...
set -euo pipefail

glibc_floor=2.34
shared_libraries='^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|ld-linux-(x86-64\.so\.2|aarch64\.so\.1)|libgcc_s\.so\.1)$'

failures=0
fail() {
    echo "check-portable-binary: $1: $2" >&2
    failures=$((failures + 1))
}

above_floor() {
    [[ $1 != "$glibc_floor" && $(printf '%s\n' "$1" "$glibc_floor" | sort -V | tail -n1) == "$1" ]]
}

[[ $# -gt 0 ]] || { echo "usage: scripts/check-portable-binary.sh FILE..." >&2; exit 2; }
for file in "$@"; do
    # readelf reads the ELF files of every architecture.
    needed=$(readelf -d -W "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    unexpected=$(grep -Ev "$shared_libraries" <<<"$needed" || true)
    [[ -z $unexpected ]] || fail "$file" "needs shared libraries besides glibc's and libgcc_s.so.1: $(paste -sd' ' <<<"$unexpected")"
    # The versions the dynamic loader checks (.gnu.version_r), and the symbols
    # that need one above the floor.
    highest=$(readelf -V -W "$file" | sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' | sort -uV | tail -n1)
    if [[ -z $highest ]]; then
        fail "$file" "needs no glibc symbol version: not a program linked with glibc"
    elif above_floor "$highest"; then
        newer=()
        for symbol in $(readelf --dyn-syms -W "$file" | grep -oE '[^ ]+@GLIBC_[0-9.]+' | sort -u); do
            ! above_floor "${symbol##*@GLIBC_}" || newer+=("$symbol")
        done
        fail "$file" "needs GLIBC_$highest, above the floor GLIBC_$glibc_floor: ${newer[*]}"
    fi
    echo "check-portable-binary: $file: needs $(paste -sd' ' <<<"$needed"); glibc symbols up to GLIBC_${highest:-none}"
done
[[ $failures -eq 0 ]] || exit 1
