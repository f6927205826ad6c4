// Fixture servers on 127.0.0.1, port 0 unless asked otherwise. The HTTP/1.1
// ones are raw sockets so that a test sees the exact request bytes and
// controls every response byte; all of them count the connections they
// accept. close() stops everything.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import http2 from 'node:http2';
import net from 'node:net';
import tls from 'node:tls';

// A TCP (or, with `tlsOptions`, TLS) server on `port` (0: any free one) that
// hands each accepted connection to `onSocket(socket, connectionNumber)`.
// Fields: port, connections (accepted, after the handshake for TLS),
// serverNames (the SNI of each TLS connection, false when none was sent).
export async function startTcpServer(onSocket, { tlsOptions, port = 0 } = {}) {
  const sockets = new Set();
  const state = { port: 0, connections: 0, serverNames: [] };
  const accept = (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {}); // a client that hangs up is part of several tests
    const connectionNumber = state.connections++;
    if (tlsOptions) state.serverNames.push(socket.servername);
    onSocket(socket, connectionNumber);
  };
  const server = tlsOptions
    ? tls.createServer(tlsOptions, accept).on('tlsClientError', () => {})
    : net.createServer(accept);
  // Raw TCP sockets of a TLS server, so close() can also end failed handshakes.
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  state.port = server.address().port;
  state.close = () => new Promise((resolve) => {
    for (const socket of sockets) socket.destroy();
    server.close(() => resolve());
  });
  return state;
}

// Splits a raw request head into its parts; header names keep their case.
function parseHead(head) {
  const [requestLine, ...headerLines] = head.split('\r\n');
  const [method, target, version] = requestLine.split(' ');
  const headers = headerLines.map((line) => {
    const colon = line.indexOf(':');
    return [line.slice(0, colon), line.slice(colon + 1).trim()];
  });
  return { method, target, version, headers };
}

// Value of the first header named `name` (any case), or undefined.
export function headerValue(request, name) {
  return request.headers.find(([key]) => key.toLowerCase() === name.toLowerCase())?.[1];
}

// An HTTP/1.x server on raw sockets. Every request head is recorded in
// `requests` as { raw, method, target, version, headers, connection,
// indexOnConnection, index } and passed with its socket to
// `handler(request, socket)`, which writes the answer (see `reply`).
// Requests are taken to have no body, as every GET here has none.
export async function startHttpServer(handler, options = {}) {
  const requests = [];
  const server = await startTcpServer((socket, connection) => {
    let buffered = '';
    let indexOnConnection = 0;
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => {
      buffered += chunk;
      let end;
      while ((end = buffered.indexOf('\r\n\r\n')) !== -1) {
        const raw = buffered.slice(0, end + 4);
        buffered = buffered.slice(end + 4);
        const request = { raw, ...parseHead(raw.slice(0, -4)), connection, indexOnConnection: indexOnConnection++,
          index: requests.length };
        requests.push(request);
        handler(request, socket);
      }
      if (buffered.length > 1 << 20) socket.destroy();
    });
  }, options);
  server.requests = requests;
  server.origin = `${options.tlsOptions ? 'https' : 'http'}://127.0.0.1:${server.port}`;
  return server;
}

// Writes one response: a status line, `headers` (an object or a list of
// pairs, in order) and `body`. Content-Length is added unless the headers
// frame the body themselves or `framed` is false.
export function reply(socket, status, { headers = [], body = '', version = 'HTTP/1.1', framed = true } = {}) {
  const pairs = Array.isArray(headers) ? [...headers] : Object.entries(headers);
  const bodyBytes = Buffer.isBuffer(body) ? body : Buffer.from(body, 'latin1');
  const frames = pairs.some(([name]) => /^(content-length|transfer-encoding)$/i.test(name));
  if (framed && !frames && status !== 204 && status !== 304) pairs.push(['Content-Length', String(bodyBytes.length)]);
  const head = `${version} ${status} Reason\r\n${pairs.map(([name, value]) => `${name}: ${value}\r\n`).join('')}\r\n`;
  socket.write(Buffer.concat([Buffer.from(head, 'latin1'), bodyBytes]));
}

// An HTTP/2 server over TLS (ALPN "h2" only). Records `sessions` (one per
// TLS connection), the client's first SETTINGS of each session in
// `clientSettings`, the connection window the client opened
// (`sendWindowAtFirstStream`) and every stream as { headers, rawHeaders }.
// `handler(stream, headers)` answers; the default is 200 with a short body.
// `serverOptions` go to http2.createSecureServer.
export async function startHttp2Server(certificate, handler = (stream) => stream.respond({ ':status': 200 }) || stream.end('ok'),
  serverOptions = {}) {
  const state = { port: 0, sessions: 0, clientSettings: [], streams: [], sendWindowAtFirstStream: undefined, serverNames: [] };
  const sessions = new Set();
  const server = http2.createSecureServer({ ...certificate, allowHTTP1: false, ...serverOptions });
  server.on('session', (session) => {
    state.sessions++;
    sessions.add(session);
    session.on('close', () => sessions.delete(session));
    session.on('error', () => {});
    session.once('remoteSettings', (settings) => state.clientSettings.push(settings));
  });
  server.on('secureConnection', (socket) => state.serverNames.push(socket.servername));
  server.on('stream', (stream, headers, flags, rawHeaders) => {
    if (state.streams.length === 0) state.sendWindowAtFirstStream = stream.session.state.remoteWindowSize;
    state.streams.push({ headers, rawHeaders });
    stream.on('error', () => {});
    handler(stream, headers);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  state.port = server.address().port;
  state.close = () => new Promise((resolve) => {
    for (const session of sessions) session.destroy();
    server.close(() => resolve());
  });
  return state;
}

// A port on 127.0.0.1 that nothing listens on (bound, then released).
export async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// How a connection attempt to host:port goes within `waitMs`: 'connected',
// 'failed' or 'unanswered'. Every socket it opens goes into `opened`, for the
// caller to destroy.
function tryConnect(host, port, waitMs, opened) {
  return new Promise((resolve) => {
    const socket = net.connect({ host, port });
    opened.push(socket);
    const timer = setTimeout(() => resolve('unanswered'), waitMs);
    socket.on('connect', () => { clearTimeout(timer); resolve('connected'); });
    socket.on('error', () => { clearTimeout(timer); resolve('failed'); });
  });
}

// A listener on host:port (a loopback address) that never answers a
// connection request, as a host behind a broken path looks. A child process
// listens with a backlog of 1 and then blocks its event loop for good, so it
// never accepts; the connections made here fill its accept queue (Linux keeps
// backlog + 1), after which the system drops every further SYN without a
// reply. Needs no packet filter, so it works inside a private namespace.
// close() ends the child and the fillers.
export async function startSilentListener(host, port) {
  const script = `
    const [host, port] = process.argv.slice(1);
    require('node:net').createServer().listen({ host, port: Number(port), backlog: 1 }, () => {
      process.stdout.write('listening\\n');
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);
    });`;
  const child = spawn(process.execPath, ['-e', script, host, String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
  const fillers = [];
  const close = () => {
    for (const socket of fillers) socket.destroy();
    child.kill('SIGKILL');
  };
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const started = await Promise.race([
    once(child.stdout, 'data').then(() => true),
    once(child, 'exit').then(() => false),
    new Promise((resolve) => setTimeout(resolve, 10_000, false)),
  ]);
  if (!started) {
    close();
    throw new Error(`the silent listener on ${host}:${port} did not start: ${stderr}`);
  }
  // The queue is full once a connection request goes unanswered.
  for (let attempt = 0; attempt < 8; attempt++) {
    const outcome = await tryConnect(host, port, 500, fillers);
    if (outcome === 'unanswered') return { close };
    if (outcome === 'failed') break;
  }
  close();
  throw new Error(`${host}:${port} did not fall silent: its accept queue never filled`);
}
