// What differs with the operating system that the binary under test runs on.
// FETCHBENCH_TARGET_OS=windows marks the Windows build, run under wine by
// scripts/test-windows.sh.
export const targetIsWindows = process.env.FETCHBENCH_TARGET_OS === 'windows';

// Environment names ignore case on Windows: HTTP_PROXY and http_proxy are one
// variable there, so an environment that sets both (to different values)
// cannot exist. The reason to skip such a case on Windows, else false.
export function skipOnCaseInsensitiveEnvironment(env) {
  const names = Object.keys(env);
  const clash = names.some((name) => name !== name.toLowerCase() && names.includes(name.toLowerCase()));
  return targetIsWindows && clash && 'Windows has one variable for both names';
}
