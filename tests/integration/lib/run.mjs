// Runs the fetchbench binary as a child process under a time bound and
// collects what a user would see: exit status, stdout and stderr.
import { spawn, spawnSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repositoryRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const binaryPath = process.env.FETCHBENCH || join(repositoryRoot, 'build', 'fetchbench');

// Proxy settings of the caller's shell must not steer the binary.
const proxyVariables = ['HTTP_PROXY', 'http_proxy', 'HTTPS_PROXY', 'https_proxy', 'NO_PROXY', 'no_proxy',
  'ALL_PROXY', 'all_proxy', 'REQUEST_METHOD'];

// True when this user may make a private network namespace (only a down
// loopback inside), where no name can be looked up and nothing leaves.
export const canIsolateNetwork = spawnSync('unshare', ['-n', 'true'], { timeout: 10_000 }).status === 0;
export const isolationUnavailable = 'unshare -n is not permitted here, so this case cannot run without risking lookups off this machine';

// Resolves to { status, signal, stdout, stderr }. `env` adds variables;
// `isolated` runs the binary inside `unshare -n`; `launcher` is a command that
// runs the binary with its arguments appended. The child is killed after
// `timeoutMs`, which then shows as signal SIGKILL.
export function runFetchbench(args, { env = {}, timeoutMs = 30_000, isolated = false, launcher = [] } = {}) {
  const childEnv = { ...process.env };
  for (const name of proxyVariables) delete childEnv[name];
  Object.assign(childEnv, env);
  const [command, ...commandArgs] = [...launcher, ...(isolated ? ['unshare', '-n', '--'] : []), binaryPath, ...args];
  return new Promise((resolvePromise, reject) => {
    const child = spawn(command, commandArgs, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'],
      timeout: timeoutMs, killSignal: 'SIGKILL' });
    const stdout = [];
    const stderr = [];
    child.stdout.on('data', (chunk) => stdout.push(chunk));
    child.stderr.on('data', (chunk) => stderr.push(chunk));
    child.on('error', reject);
    child.on('close', (status, signal) => resolvePromise({
      status, signal,
      stdout: Buffer.concat(stdout).toString('utf8'),
      stderr: Buffer.concat(stderr).toString('utf8'),
    }));
  });
}
