// https over HTTP/1.1 (the server offers only "http/1.1" by ALPN):
// certificate verification against the CA in SSL_CERT_FILE, the server name
// sent, plain HTTP where TLS was expected, Referer across schemes, and the
// trusted roots read only by a run that verifies a certificate.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { makeCertificates } from './lib/certs.mjs';
import { assertPanic, assertSummary } from './lib/expect.mjs';
import { targetIsWindows } from './lib/platform.mjs';
import { runFetchbench } from './lib/run.mjs';
import { headerValue, reply, startHttpServer, startTcpServer } from './lib/servers.mjs';

let certificates;
let env;
before(() => {
  certificates = makeCertificates();
  env = { SSL_CERT_FILE: certificates.caFile };
});
after(() => certificates.cleanup());

const servers = [];
afterEach(async () => { await Promise.all(servers.splice(0).map((server) => server.close())); });

async function startHttpsServer(handler, certificate = certificates.good, tlsOptions = {}) {
  const server = await startHttpServer(handler,
    { tlsOptions: { ...certificate, ALPNProtocols: ['http/1.1'], ...tlsOptions } });
  servers.push(server);
  return server;
}
const answerOk = (request, socket) => reply(socket, 200, { body: 'secure hello' });

describe('a verified server', () => {
  // SNI carries a host name, never an IP address.
  const cases = [['localhost', 'localhost'], ['127.0.0.1', false]];
  for (const [host, serverName] of cases) {
    test(`https://${host}: one TLS connection, server name ${serverName}`, async () => {
      const server = await startHttpsServer(answerOk);
      assertSummary(await runFetchbench([`https://${host}:${server.port}/secure`], { env }));
      assert.equal(server.requests.length, 20);
      assert.equal(server.connections, 1);
      assert.deepEqual(server.serverNames, [serverName]);
      const [first] = server.requests;
      assert.equal(first.target, '/secure');
      assert.equal(headerValue(first, 'Host'), `${host}:${server.port}`);
      assert.match(headerValue(first, 'User-Agent'), /^[^/\s]+\/1\.1$/);
    });
  }
});

describe('verification failures', () => {
  const cases = [
    ['unknownCa', 'self-signed certificate'],
    ['expired', 'certificate has expired'],
    ['notYetValid', 'certificate is not yet valid'],
    ['wrongName', 'certificate is not valid for "localhost"'],
  ];
  for (const [certificate, reason] of cases) {
    test(`${certificate}: ${reason}`, async () => {
      const server = await startHttpsServer(answerOk, certificates[certificate]);
      assertPanic(await runFetchbench([`https://localhost:${server.port}/`], { env }),
        `panic: Get "https://localhost:${server.port}/": tls: failed to verify certificate: ${reason}`);
      assert.equal(server.requests.length, 0);
    });
  }
});

// One line on every build, whatever the library's default: keys of at least
// 2048 bits for RSA and 224 for ECC, no SHA-1 signatures.
describe('the TLS security level', () => {
  for (const certificate of ['good', 'rsa2048']) {
    test(`${certificate === 'good' ? 'a P-256' : 'a 2048-bit RSA'} server key passes`, async () => {
      const server = await startHttpsServer(answerOk, certificates[certificate]);
      assertSummary(await runFetchbench([`https://localhost:${server.port}/`], { env }));
    });
  }

  const failures = [
    ['a 1024-bit RSA server key', 'rsa1024', 'caFile', 'EE certificate key too weak'],
    ['a SHA-1 signature', 'sha1Signed', 'caFile', 'CA signature digest algorithm too weak'],
    ['a CA with a 1024-bit RSA key', 'fromWeakCa', 'weakCaFile', 'CA certificate key too weak'],
  ];
  for (const [name, certificate, caFile, reason] of failures) {
    test(`${name}: ${reason}`, async () => {
      // The server's own library would refuse to serve a SHA-1 signed certificate.
      const server = await startHttpsServer(answerOk, certificates[certificate], { ciphers: 'DEFAULT:@SECLEVEL=0' });
      assertPanic(await runFetchbench([`https://localhost:${server.port}/`],
        { env: { SSL_CERT_FILE: certificates[caFile] } }),
      `panic: Get "https://localhost:${server.port}/": tls: failed to verify certificate: ${reason}`);
      assert.equal(server.requests.length, 0);
    });
  }
});

test('a plain HTTP server on an https URL', async () => {
  const server = await startTcpServer((socket) => socket.once('data', () =>
    socket.end('HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')));
  servers.push(server);
  assertPanic(await runFetchbench([`https://127.0.0.1:${server.port}/`], { env }),
    `panic: Get "https://127.0.0.1:${server.port}/": http: server gave HTTP response to HTTPS client`);
});

describe('Referer after a redirect from https', () => {
  test('to http: none', async () => {
    const plain = await startHttpServer(answerOk);
    servers.push(plain);
    const secure = await startHttpsServer((request, socket) =>
      reply(socket, 302, { headers: { Location: `${plain.origin}/landing` } }));
    assertSummary(await runFetchbench([`https://localhost:${secure.port}/leave`], { env }));
    assert.equal(plain.requests.length, 20);
    assert.equal(headerValue(plain.requests[0], 'Referer'), undefined);
  });

  test('to https: the previous URL', async () => {
    const secure = await startHttpsServer((request, socket) => (request.target === '/leave'
      ? reply(socket, 302, { headers: { Location: '/landing' } })
      : answerOk(request, socket)));
    assertSummary(await runFetchbench([`https://localhost:${secure.port}/leave`], { env }));
    assert.equal(secure.requests.length, 40);
    assert.equal(headerValue(secure.requests[1], 'Referer'), `https://localhost:${secure.port}/leave`);
  });
});

describe('trusted roots', () => {
  // A FIFO that nothing writes to: reading it as the trust store would block
  // the run until the test gives up on it.
  test('a plain-http run never reads them', { skip: targetIsWindows && 'a POSIX FIFO' }, async () => {
    const dir = mkdtempSync(join(tmpdir(), 'fetchbench-fifo-'));
    try {
      const fifo = join(dir, 'roots.pem');
      execFileSync('mkfifo', [fifo]);
      const plain = await startHttpServer(answerOk);
      servers.push(plain);
      assertSummary(await runFetchbench([`${plain.origin}/`], { env: { SSL_CERT_FILE: fifo }, timeoutMs: 10_000 }));
      assert.equal(plain.requests.length, 20);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  // OpenSSL's default folders hidden (the portable binary's are Debian's
  // /usr/lib/ssl, which other distributions lack) in a private mount
  // namespace, and the test CA in the place of Debian's bundle file.
  const debianBundle = '/etc/ssl/certs/ca-certificates.crt';
  const skipWithoutPrivateMounts = (targetIsWindows && 'POSIX trust store paths')
    || (!existsSync(debianBundle) && `no ${debianBundle} to stand in for`)
    || (spawnSync('unshare', ['-m', 'true'], { timeout: 10_000 }).status !== 0 && 'unshare -m is not permitted here');
  test('without OpenSSL\'s default folders, the distribution\'s bundle file serves',
    { skip: skipWithoutPrivateMounts }, async () => {
      const server = await startHttpsServer(answerOk);
      const hideDefaults = `mount -t tmpfs none /usr/lib/ssl && mount --bind "$0" ${debianBundle} && exec "$@"`;
      const launcher = ['unshare', '-m', 'sh', '-c', hideDefaults, certificates.caFile];
      const noOverride = { SSL_CERT_FILE: '', SSL_CERT_DIR: '' };
      assertSummary(await runFetchbench([`https://localhost:${server.port}/`], { env: noOverride, launcher }));
      assert.equal(server.requests.length, 20);
    });

  test('a redirect from http to https reads them for its first handshake', async () => {
    const secure = await startHttpsServer(answerOk);
    const plain = await startHttpServer((request, socket) =>
      reply(socket, 301, { headers: { Location: `https://localhost:${secure.port}/landing` } }));
    servers.push(plain);
    assertSummary(await runFetchbench([`${plain.origin}/start`], { env }));
    assert.equal(secure.requests.length, 20);
    assert.equal(secure.connections, 1);
  });
});

test('a server that never answers the handshake: the 10-second limit', async () => {
  const silent = await startTcpServer(() => {});
  servers.push(silent);
  const started = process.hrtime.bigint();
  assertPanic(await runFetchbench([`https://127.0.0.1:${silent.port}/`], { env }),
    `panic: Get "https://127.0.0.1:${silent.port}/": TLS handshake timeout`);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  assert.ok(seconds >= 9.5 && seconds < 25, `gave up after ${seconds} s`);
});
