// Fixtures for the proxy suite: a private network namespace in which names
// like example.test resolve to 127.0.0.1, the real proxies (tinyproxy,
// microsocks) and recording ones written here (an HTTP proxy, a SOCKS 5 proxy,
// a TLS front for an https proxy) that keep every byte the binary sends them.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import tls from 'node:tls';
import { fileURLToPath } from 'node:url';

// The names that the namespace's hosts file maps to 127.0.0.1. Any other name
// fails to resolve there, since only loopback exists inside.
const localNames = ['example.test', 'proxy.test', 'proxy.local'];

const insideMarker = 'FETCHBENCH_PROXY_SUITE_NAMESPACE';

// Runs the calling test file again inside `unshare -mn` (loopback up, a hosts
// file with `localNames` bound over /etc/hosts), passing the test runner's
// output through, and exits with its status: so every proxy, server and run of
// the binary in the suite lives where no lookup or packet can leave the machine.
// Returns only inside the namespace ({ isolated: true }), or when namespaces
// are not permitted here ({ isolated: false, reason }).
export async function enterPrivateNetwork(testFileUrl) {
  if (process.env[insideMarker] === '1') return { isolated: true };
  if (spawnSync('unshare', ['-mn', 'ip', 'link', 'set', 'lo', 'up'], { timeout: 10_000 }).status !== 0) {
    return { isolated: false, reason: 'unshare -mn (or ip from iproute2) is not available here: proxy tests need a private network namespace so that no name is looked up off this machine' };
  }
  const dir = mkdtempSync(join(tmpdir(), 'fetchbench-hosts-'));
  const hostsFile = join(dir, 'hosts');
  writeFileSync(hostsFile, `127.0.0.1 localhost ${localNames.join(' ')}\n::1 localhost\n`);
  const script = 'ip link set lo up && mount --bind "$1" /etc/hosts && shift && exec "$@"';
  const child = spawn('unshare', ['-mn', 'sh', '-c', script, 'sh', hostsFile,
    process.execPath, ...process.execArgv, fileURLToPath(testFileUrl)],
  { stdio: 'inherit', env: { ...process.env, [insideMarker]: '1' } });
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => child.kill(signal));
  const status = await new Promise((resolve) => child.on('close', (code) => resolve(code ?? 1)));
  rmSync(dir, { recursive: true, force: true });
  process.exit(status);
}

// A port on 127.0.0.1 that nothing listens on (bound, then released).
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Waits, a bounded number of times, until something accepts on `port`.
async function waitUntilListening(port, child) {
  for (let attempt = 0; attempt < 100; attempt++) {
    if (child.exitCode !== null) throw new Error(`${child.spawnfile} exited with ${child.exitCode}`);
    const accepted = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (accepted) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`nothing listens on port ${port}`);
}

// Starts a proxy program in the foreground on a free port; close() stops it.
async function startProgram(command, args, port) {
  const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  try {
    await waitUntilListening(port, child);
  } catch (error) {
    child.kill('SIGKILL');
    throw new Error(`${error.message}: ${stderr}`);
  }
  return {
    port,
    close: () => new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.on('exit', () => resolve());
      child.kill('SIGTERM');
    }),
  };
}

// tinyproxy with a minimal configuration in a temporary folder, allowing
// CONNECT to `connectPort`.
export async function startTinyproxy({ connectPort }) {
  const dir = mkdtempSync(join(tmpdir(), 'fetchbench-tinyproxy-'));
  const port = await freePort();
  writeFileSync(join(dir, 'tinyproxy.conf'), [
    `Port ${port}`, 'Listen 127.0.0.1', 'Allow 127.0.0.1', 'Timeout 30', 'MaxClients 10',
    `ConnectPort ${connectPort}`, `LogFile "${join(dir, 'tinyproxy.log')}"`, 'LogLevel Warning', '',
  ].join('\n'));
  const proxy = await startProgram('tinyproxy', ['-d', '-c', join(dir, 'tinyproxy.conf')], port);
  const stop = proxy.close;
  proxy.close = async () => { await stop(); rmSync(dir, { recursive: true, force: true }); };
  return proxy;
}

// microsocks, with username/password authentication when `user` is given.
export async function startMicrosocks({ user, password } = {}) {
  const port = await freePort();
  const credentials = user === undefined ? [] : ['-u', user, '-P', password];
  return startProgram('microsocks', ['-i', '127.0.0.1', '-p', String(port), ...credentials], port);
}

// A TCP or TLS server on 127.0.0.1 (on `port`, or a free one when 0) that
// gives each connection to `onSocket(socket, connectionNumber)`;
// `connections` counts them (after the handshake for TLS) and `serverNames`
// holds the SNI each TLS client sent.
async function startServer(onSocket, { tlsOptions, port = 0 } = {}) {
  const sockets = new Set();
  const state = { port: 0, connections: 0, serverNames: [] };
  const track = (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
  };
  const accept = (socket) => {
    track(socket);
    if (tlsOptions) state.serverNames.push(socket.servername);
    onSocket(socket, state.connections++);
  };
  const server = tlsOptions ? tls.createServer(tlsOptions, accept).on('tlsClientError', () => {}) : net.createServer(accept);
  server.on('connection', track);
  await new Promise((resolve, reject) => server.once('error', reject).listen(port, '127.0.0.1', resolve));
  state.port = server.address().port;
  state.close = () => new Promise((resolve) => {
    for (const socket of sockets) socket.destroy();
    server.close(() => resolve());
  });
  return state;
}

// Joins `socket` (with `pending` bytes already read from it) to a new
// connection to 127.0.0.1:`port`, both ways.
function tunnel(socket, pending, port) {
  const upstream = net.connect(port, '127.0.0.1');
  upstream.on('error', () => socket.destroy());
  socket.on('close', () => upstream.destroy());
  upstream.on('close', () => socket.destroy());
  if (pending.length > 0) upstream.write(pending);
  socket.pipe(upstream).pipe(socket);
}

// Calls `onHead(head, rest)` for each complete request head ("\r\n\r\n")
// arriving on `socket`, until it returns true (the socket is taken over).
function readHeads(socket, onHead) {
  let buffered = Buffer.alloc(0);
  const onData = (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    let end;
    while ((end = buffered.indexOf('\r\n\r\n')) !== -1) {
      const head = buffered.subarray(0, end + 4).toString('latin1');
      buffered = buffered.subarray(end + 4);
      if (onHead(head, buffered)) {
        socket.off('data', onData);
        return;
      }
    }
    if (buffered.length > 1 << 20) socket.destroy();
  };
  socket.on('data', onData);
}

const okResponse = (body) => `HTTP/1.1 200 OK\r\nContent-Length: ${body.length}\r\n\r\n${body}`;

// The origin server behind the proxies: plain HTTP/1.1 or, with `tlsOptions`,
// HTTP/1.1 over TLS. Answers every request 200 on a kept-alive connection and
// records it in `requests` as { head, connection }.
export async function startTarget(tlsOptions) {
  const requests = [];
  const target = await startServer((socket, connection) => {
    readHeads(socket, (head) => {
      requests.push({ head, connection });
      socket.write(okResponse('from target'));
      return false;
    });
  }, { tlsOptions: tlsOptions && { ...tlsOptions, ALPNProtocols: ['http/1.1'] } });
  target.requests = requests;
  return target;
}

// An HTTP proxy that records every request head in `heads` as
// { head, connection }. It answers requests in absolute form itself (200,
// kept alive). It answers CONNECT with `connectStatusLine` and, when that is
// a 200, tunnels to 127.0.0.1:`tunnelPort` whatever the requested name.
// `port` 0 picks a free one.
export async function startRecordingProxy({ tunnelPort, connectStatusLine = 'HTTP/1.1 200 Connection established', port = 0 } = {}) {
  const heads = [];
  const proxy = await startServer((socket, connection) => {
    readHeads(socket, (head, rest) => {
      heads.push({ head, connection });
      if (!head.startsWith('CONNECT ')) {
        socket.write(okResponse('from proxy'));
        return false;
      }
      socket.write(`${connectStatusLine}\r\n\r\n`);
      if (connectStatusLine.split(' ')[1] === '200') tunnel(socket, rest, tunnelPort);
      return true;
    });
  }, { port });
  proxy.heads = heads;
  return proxy;
}

// A TLS server with `certificate` in front of a plain proxy on `backendPort`:
// an https proxy.
export async function startTlsFront(certificate, backendPort, { port = 0 } = {}) {
  return startServer((socket) => tunnel(socket, Buffer.alloc(0), backendPort), { tlsOptions: certificate, port });
}

// Reads exact byte counts from a socket (bounded by what the peer sends).
function byteReader(socket) {
  let buffered = Buffer.alloc(0);
  let waiting = null;
  const wake = () => {
    if (waiting && buffered.length >= waiting.count) {
      const { count, resolve } = waiting;
      waiting = null;
      const bytes = buffered.subarray(0, count);
      buffered = buffered.subarray(count);
      resolve(bytes);
    }
  };
  const onData = (chunk) => { buffered = Buffer.concat([buffered, chunk]); wake(); };
  socket.on('data', onData);
  return {
    read: (count) => new Promise((resolve) => { waiting = { count, resolve }; wake(); }),
    // Stops reading; gives back the bytes that came after the last read.
    release: () => { socket.off('data', onData); return buffered; },
  };
}

// A SOCKS 5 proxy that records each connection's messages in `sessions` as
// { greeting, authentication, request } (raw bytes), accepts username/password
// authentication when the client offers it, and tunnels to
// 127.0.0.1:`tunnelPort` whatever the request names.
export async function startSocksRecorder({ tunnelPort, port = 0 }) {
  const sessions = [];
  const proxy = await startServer(async (socket) => {
    const session = {};
    sessions.push(session);
    const reader = byteReader(socket);
    const [version, methodCount] = await reader.read(2);
    const methods = await reader.read(methodCount);
    session.greeting = Buffer.from([version, methodCount, ...methods]);
    if (methods.includes(2)) {
      socket.write(Buffer.from([5, 2]));
      const [authVersion, userLength] = await reader.read(2);
      const user = await reader.read(userLength);
      const [passwordLength] = await reader.read(1);
      const password = await reader.read(passwordLength);
      session.authentication = Buffer.concat([Buffer.from([authVersion, userLength]), user, Buffer.from([passwordLength]), password]);
      socket.write(Buffer.from([1, 0]));
    } else {
      socket.write(Buffer.from([5, 0]));
    }
    const fixed = await reader.read(4);
    const addressType = fixed[3];
    const addressPrefix = addressType === 3 ? await reader.read(1) : Buffer.alloc(0);
    const addressLength = { 1: 4, 3: addressPrefix[0], 4: 16 }[addressType] ?? 0;
    const address = await reader.read(addressLength + 2);
    session.request = Buffer.concat([fixed, addressPrefix, address]);
    socket.write(Buffer.from([5, 0, 0, 1, 127, 0, 0, 1, 0, 0]));
    tunnel(socket, reader.release(), tunnelPort);
  }, { port });
  proxy.sessions = sessions;
  return proxy;
}

const keyArgs = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

// A test CA (its file for SSL_CERT_FILE) and certificates it signed for the
// target (example.test, localhost, 127.0.0.1) and the https proxy (proxy.test
// only, so that 127.0.0.1 fails its check), each
// { key, cert }. cleanup() removes the files.
export function makeProxyCertificates() {
  const dir = mkdtempSync(join(tmpdir(), 'fetchbench-proxy-certs-'));
  const openssl = (args) => spawnSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'inherit'], timeout: 30_000 });
  openssl(['req', '-x509', ...keyArgs, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '30', '-subj', '/CN=fetchbench proxy test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  const issue = (name, altNames) => {
    openssl(['req', '-x509', '-CA', 'ca.pem', '-CAkey', 'ca.key', ...keyArgs, '-keyout', `${name}.key`, '-out', `${name}.pem`,
      '-days', '30', '-subj', `/CN=${name}`, '-addext', `subjectAltName=${altNames}`,
      '-addext', 'basicConstraints=critical,CA:FALSE', '-addext', 'extendedKeyUsage=serverAuth']);
    return { key: readFileSync(join(dir, `${name}.key`)), cert: readFileSync(join(dir, `${name}.pem`)) };
  };
  return {
    caFile: join(dir, 'ca.pem'),
    target: issue('example.test', 'DNS:example.test,DNS:localhost,IP:127.0.0.1'),
    proxy: issue('proxy.test', 'DNS:proxy.test'),
    cleanup: () => rmSync(dir, { recursive: true, force: true }),
  };
}

const proxyVariables = ['HTTP_PROXY', 'http_proxy', 'HTTPS_PROXY', 'https_proxy', 'NO_PROXY', 'no_proxy', 'REQUEST_METHOD'];
const binaryPath = process.env.FETCHBENCH || fileURLToPath(new URL('../../../build/fetchbench', import.meta.url));

// Runs the binary on `url` with `env` in place of the caller's proxy settings;
// resolves to { status, signal, stdout, stderr }, killed after 30 seconds.
export function runFetchbench(url, env = {}) {
  const childEnv = { ...process.env };
  for (const name of proxyVariables) delete childEnv[name];
  Object.assign(childEnv, env);
  return new Promise((resolve, reject) => {
    const child = spawn(binaryPath, [url], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'], timeout: 30_000, killSignal: 'SIGKILL' });
    const stdout = [];
    const stderr = [];
    child.stdout.on('data', (chunk) => stdout.push(chunk));
    child.stderr.on('data', (chunk) => stderr.push(chunk));
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({
      status, signal, stdout: Buffer.concat(stdout).toString('utf8'), stderr: Buffer.concat(stderr).toString('utf8'),
    }));
  });
}
