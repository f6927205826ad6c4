// Runs a test file inside a private mount and network namespace (`unshare
// -mn`) with only loopback, up, and a hosts file of the suite's own bound over
// /etc/hosts: the servers, proxies and runs of the binary it starts all live
// there, where names resolve to loopback addresses and no lookup or packet can
// leave the machine.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const insideMarker = 'FETCHBENCH_PRIVATE_NETWORK';

// Runs the calling test file again inside the namespace, with `hosts` as the
// text of /etc/hosts there, passing the test runner's output through, and
// exits with its status. Returns only inside the namespace ({ isolated: true }),
// or when namespaces are not permitted here ({ isolated: false, reason }).
export async function enterPrivateNetwork(testFileUrl, hosts) {
  if (process.env[insideMarker] === '1') return { isolated: true };
  if (spawnSync('unshare', ['-mn', 'ip', 'link', 'set', 'lo', 'up'], { timeout: 10_000 }).status !== 0) {
    return { isolated: false, reason: 'unshare -mn (or ip from iproute2) is not available here: this suite needs a private network namespace so that no name is looked up off this machine' };
  }
  const dir = mkdtempSync(join(tmpdir(), 'fetchbench-hosts-'));
  const hostsFile = join(dir, 'hosts');
  writeFileSync(hostsFile, hosts);
  const script = 'ip link set lo up && mount --bind "$1" /etc/hosts && shift && exec "$@"';
  const child = spawn('unshare', ['-mn', 'sh', '-c', script, 'sh', hostsFile,
    process.execPath, ...process.execArgv, fileURLToPath(testFileUrl)],
  { stdio: 'inherit', env: { ...process.env, [insideMarker]: '1' } });
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => child.kill(signal));
  const status = await new Promise((resolve) => child.on('close', (code) => resolve(code ?? 1)));
  rmSync(dir, { recursive: true, force: true });
  process.exit(status);
}
