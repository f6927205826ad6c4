// What differs with the operating system the binary under test runs on: the
// system's own reasons in error texts. FETCHBENCH_TARGET_OS=windows marks the
// Windows build (run under wine by scripts/test-windows.sh).
export const targetIsWindows = process.env.FETCHBENCH_TARGET_OS === 'windows';

// The reason for a refused connection: strerror on Linux, the Winsock message
// (as wine words it) on Windows.
export const connectionRefused = targetIsWindows ? 'CHECK' : 'connection refused';
