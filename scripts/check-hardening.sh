#!/usr/bin/env bash
# Proves that binaries were built hardened; fails naming what is missing.
# ELF (Linux): the stack protector in use (__stack_chk_fail among the dynamic
# symbols), a position-independent executable, full RELRO (GNU_RELRO, bound
# now), and on arm64 branch protection in the code (-mbranch-protection:
# functions that sign their return addresses, PAC, and mark their entries as
# branch targets, BTI). PE (Windows): the link map, FILE.map beside it, shows
# the stack protector taken from libssp; address-space layout randomisation (with its
# relocations kept), no execution of data pages, and the other
# DllCharacteristics of a current native program.
# Fortified calls (__*_chk, from libc or libssp) are listed when present.
# Their absence is no proof of a build without _FORTIFY_SOURCE: the compiler
# checks only the calls whose buffer sizes it knows, and the project's own
# code, which hands buffers on as pointer and size, has none; statically
# linked C libraries usually do.
# Usage: scripts/check-hardening.sh FILE...
set -euo pipefail

failures=0
fail() {
    echo "check-hardening: $1: $2" >&2
    failures=$((failures + 1))
}

report_fortified() {
    local calls
    calls=$(grep . <<<"$2" | sort -u | paste -sd ' ' || true)
    echo "check-hardening: $1: fortified calls: ${calls:-none the compiler could check}"
}

check_elf_hardening() {
    local file=$1 symbols dynamic
    symbols=$(readelf --dyn-syms -W "$file" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
    grep -qx '__stack_chk_fail' <<<"$symbols" || fail "$file" "no stack protector (__stack_chk_fail)"
    report_fortified "$file" "$(grep -E '^__[a-z0-9_]+_chk$' <<<"$symbols" || true)"
    dynamic=$(readelf -d -W "$file")
    grep -qE '\(FLAGS_1\).*\bPIE\b' <<<"$dynamic" || fail "$file" "not a position-independent executable"
    grep -qE '\((FLAGS|FLAGS_1)\).*\b(BIND_NOW|NOW)\b' <<<"$dynamic" || fail "$file" "symbols not bound at start (BIND_NOW)"
    readelf -l -W "$file" | grep -qw GNU_RELRO || fail "$file" "no read-only relocations (GNU_RELRO)"
    if readelf -h "$file" | grep -q 'Machine:.*AArch64'; then
        local instructions
        instructions=$(aarch64-linux-gnu-objdump -d --no-show-raw-insn "$file" |
            awk '$2 == "paciasp" || $2 == "bti" { print $2 }' | sort -u)
        grep -qx paciasp <<<"$instructions" || fail "$file" "no return addresses signed (PAC: -mbranch-protection=standard)"
        grep -qx bti <<<"$instructions" || fail "$file" "no branch targets marked (BTI: -mbranch-protection=standard)"
    fi
}

pe_characteristics=(DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT TERMINAL_SERVICE_AWARE)
check_pe_hardening() {
    local file=$1 map=$1.map headers characteristic pulled_from_libssp
    if [[ ! -f "$map" ]]; then
        fail "$file" "no link map at $map"
    else
        # The map opens with each archive member that the link took and the
        # reference that pulled it in, on the member's line or the next one.
        pulled_from_libssp=$(awk '/^Memory Configuration|^Discarded input sections/ { exit }
            /^[^ ]/ { member = $1 } / \(__[a-z0-9_]+\)$/ && member ~ /libssp\.a\(/ { print $NF }' "$map" | tr -d '()')
        grep -qx '__stack_chk_fail' <<<"$pulled_from_libssp" || fail "$file" "no stack protector (libssp's __stack_chk_fail)"
        report_fortified "$file" "$(grep -E '^__[a-z0-9_]+_chk$' <<<"$pulled_from_libssp" || true)"
    fi
    headers=$(x86_64-w64-mingw32-objdump -p "$file")
    for characteristic in "${pe_characteristics[@]}"; do
        awk '/^DllCharacteristics/, /^SizeOfStackReserve/' <<<"$headers" | grep -qw "$characteristic" ||
            fail "$file" "lacks the DllCharacteristics flag $characteristic"
    done
    # Without its relocations the image cannot move, whatever DYNAMIC_BASE says.
    if grep -q 'relocations stripped' <<<"$headers" || ! x86_64-w64-mingw32-objdump -h "$file" | grep -qw '\.reloc'; then
        fail "$file" "has no relocations (.reloc), so it cannot be placed at a random address"
    fi
}

[[ $# -gt 0 ]] || { echo "usage: scripts/check-hardening.sh FILE..." >&2; exit 2; }
for file in "$@"; do
    case $(head -c 4 "$file" | od -An -tx1 | tr -d ' \n') in
        7f454c46) check_elf_hardening "$file" ;;
        4d5a*) check_pe_hardening "$file" ;;
        *) fail "$file" "neither an ELF nor a PE file" ;;
    esac
done
[[ $failures -eq 0 ]] || exit 1
echo "check-hardening: hardened: $*"
