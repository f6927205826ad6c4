// Fixtures for the proxy suite: the names that are 127.0.0.1 in its private
// network namespace, the real proxies (tinyproxy, microsocks) and recording
// ones written here (an HTTP proxy, a SOCKS 5 proxy, a TLS front for an https
// proxy) that keep every byte the binary sends them.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { closedPort, reply, startTcpServer } from './servers.mjs';

// The hosts file of the suite's private network (lib/private-network.mjs):
// these names are 127.0.0.1. Any other name fails to resolve there, since only
// loopback exists inside.
export const proxySuiteHosts = '127.0.0.1 localhost example.test proxy.test proxy.local\n::1 localhost\n';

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
  const port = await closedPort();
  writeFileSync(join(dir, 'tinyproxy.conf'), [
    `Port ${port}`, 'Listen 127.0.0.1', 'Allow 127.0.0.1', 'Timeout 30', 'MaxClients 10',
    `ConnectPort ${connectPort}`, `LogFile "${join(dir, 'tinyproxy.log')}"`, 'LogLevel Warning', '',
  ].join('\n'));
  const removeDir = () => rmSync(dir, { recursive: true, force: true });
  const proxy = await startProgram('tinyproxy', ['-d', '-c', join(dir, 'tinyproxy.conf')], port).catch((error) => {
    removeDir();
    throw error;
  });
  const stop = proxy.close;
  proxy.close = async () => { await stop(); removeDir(); };
  return proxy;
}

// microsocks, with username/password authentication when `user` is given.
export async function startMicrosocks({ user, password } = {}) {
  const port = await closedPort();
  const credentials = user === undefined ? [] : ['-u', user, '-P', password];
  return startProgram('microsocks', ['-i', '127.0.0.1', '-p', String(port), ...credentials], port);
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

// An HTTP proxy that records every request head in `heads` as
// { raw, connection }. It answers requests in absolute form itself (200,
// kept alive). It answers CONNECT with `connectStatusLine` and, when that is
// a 200, tunnels to 127.0.0.1:`tunnelPort` whatever the requested name.
// `port` 0 picks a free one.
export async function startRecordingProxy({ tunnelPort, connectStatusLine = 'HTTP/1.1 200 Connection established', port = 0 } = {}) {
  const heads = [];
  const proxy = await startTcpServer((socket, connection) => {
    readHeads(socket, (head, rest) => {
      heads.push({ raw: head, connection });
      if (!head.startsWith('CONNECT ')) {
        reply(socket, 200, { body: 'from proxy' });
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
  return startTcpServer((socket) => tunnel(socket, Buffer.alloc(0), backendPort), { tlsOptions: certificate, port });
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
  const proxy = await startTcpServer(async (socket) => {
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
