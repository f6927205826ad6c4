// What differs with the operating system that the binary under test runs on.
// FETCHBENCH_TARGET_OS=windows marks the Windows build: run under wine by
// scripts/test-windows.sh on Linux, or natively when node itself runs on Windows.
import { execFileSync } from 'node:child_process';
import { binaryPath } from './run.mjs';

export const targetIsWindows = process.env.FETCHBENCH_TARGET_OS === 'windows';
const system = !targetIsWindows ? 'linux' : process.platform === 'win32' ? 'windows' : 'wine';

// The system's own words in error texts, as the platform layer passes them on
// (first letter in lower case, no final period): Linux's strerror, wine's
// messages, and those of a US English Windows.
const systemTexts = {
  linux: { connectionRefused: 'connection refused' },
  wine: { connectionRefused: 'connection refused' },
  windows: { connectionRefused: 'no connection could be made because the target machine actively refused it' },
};
export const systemText = systemTexts[system];

// How a run interrupted by Ctrl-C ends, as node sees it: on Linux by the signal;
// on Windows with STATUS_CONTROL_C_EXIT (0xC000013A), of which wine passes on
// the low byte as the exit status. null where node cannot send a console's
// Ctrl-C (on Windows, its SIGINT terminates the process outright).
const interruptedExits = {
  linux: { status: null, signal: 'SIGINT' },
  wine: { status: 0x3a, signal: null },
  windows: null,
};
export const interruptedExit = interruptedExits[system];

// Environment names ignore case on Windows: HTTP_PROXY and http_proxy are one
// variable there, so an environment that sets both (to different values)
// cannot exist. The reason to skip such a case on Windows, else false.
export function skipOnCaseInsensitiveEnvironment(env) {
  const names = Object.keys(env);
  const clash = names.some((name) => name !== name.toLowerCase() && names.includes(name.toLowerCase()));
  return targetIsWindows && clash && 'Windows has one variable for both names';
}

// Whether the OpenSSL inside the binary has the ML-KEM hybrid groups (3.5 and
// later): the Windows exe and the portable Linux binaries link their own
// OpenSSL 3.5; the Linux build links the system's shared libssl, whose version
// the openssl command reports. An emulated build runs through a wrapper
// script, with FETCHBENCH_EMULATED naming the program; a wrapper without it is
// one of those builds, which are all on the bundled libraries.
function linksSystemOpenSsl() {
  const program = process.env.FETCHBENCH_EMULATED || binaryPath;
  let dynamicSection;
  try {
    dynamicSection = execFileSync('readelf', ['-d', program], { encoding: 'utf8', timeout: 10_000, stdio: 'pipe' });
  } catch {
    return false;
  }
  return /\(NEEDED\).*\[libssl\.so/.test(dynamicSection);
}
function systemOpenSslHasHybrids() {
  const [major, minor] = execFileSync('openssl', ['version'], { encoding: 'utf8', timeout: 10_000 })
    .match(/OpenSSL (\d+)\.(\d+)/).slice(1).map(Number);
  return major > 3 || (major === 3 && minor >= 5);
}
export const openSslHasHybrids = targetIsWindows || !linksSystemOpenSsl() || systemOpenSslHasHybrids();
