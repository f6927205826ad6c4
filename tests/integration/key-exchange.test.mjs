// The key-exchange groups of the ClientHello: the ML-KEM hybrids first where
// the linked OpenSSL has them (the Windows exe's and the portable binary's
// 3.5; not Debian 12's 3.0), with key shares for the first hybrid and for
// x25519, so that a server with classical groups only answers without a
// HelloRetryRequest.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, afterEach, before, describe, test } from 'node:test';
import { makeCertificates } from './lib/certs.mjs';
import { assertSummary } from './lib/expect.mjs';
import { openSslHasHybrids } from './lib/platform.mjs';
import { runFetchbench } from './lib/run.mjs';
import { reply, startHttpServer, startTcpServer } from './lib/servers.mjs';

const x25519 = 0x001d;
const classicalGroups = [x25519, 0x0017, 0x0018, 0x0019]; // x25519, secp256r1, secp384r1, secp521r1
const hybridGroups = [0x11ec, 0x11eb, 0x11ed]; // X25519MLKEM768, SecP256r1MLKEM768, SecP384r1MLKEM1024

let certificates;
before(() => { certificates = makeCertificates(); });
after(() => certificates.cleanup());

const servers = [];
afterEach(async () => { await Promise.all(servers.splice(0).map((server) => server.close())); });

// The supported_groups list and the groups of the key_share entries of a
// ClientHello at the start of `bytes`; null until the whole record is there.
function parseClientHello(bytes) {
  if (bytes.length < 5) return null;
  assert.equal(bytes[0], 22, 'a handshake record');
  const recordEnd = 5 + bytes.readUInt16BE(3);
  if (bytes.length < recordEnd) return null;
  const hello = bytes.subarray(5, recordEnd);
  assert.equal(hello[0], 1, 'a ClientHello');
  let at = 4 + 2 + 32; // message header, version, random
  at += 1 + hello[at]; // session id
  at += 2 + hello.readUInt16BE(at); // cipher suites
  at += 1 + hello[at]; // compression methods
  const extensionsEnd = at + 2 + hello.readUInt16BE(at);
  const found = { groups: [], keyShares: [] };
  for (at += 2; at + 4 <= extensionsEnd;) {
    const type = hello.readUInt16BE(at);
    const body = hello.subarray(at + 4, at + 4 + hello.readUInt16BE(at + 2));
    if (type === 10) { // supported_groups: a list of 16-bit groups
      for (let i = 2; i < 2 + body.readUInt16BE(0); i += 2) found.groups.push(body.readUInt16BE(i));
    }
    if (type === 51) { // key_share: entries of group, length, key
      for (let i = 2; i < 2 + body.readUInt16BE(0); i += 4 + body.readUInt16BE(i + 2)) {
        found.keyShares.push(body.readUInt16BE(i));
      }
    }
    at += 4 + body.length;
  }
  return found;
}

test('the ClientHello offers the groups in order, with key shares for the first one and x25519', async () => {
  const hellos = [];
  const server = await startTcpServer((socket) => {
    let received = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      received = Buffer.concat([received, chunk]);
      const hello = parseClientHello(received);
      if (hello) {
        hellos.push(hello);
        socket.destroy();
      }
    });
  });
  servers.push(server);
  await runFetchbench([`https://localhost:${server.port}/`], { env: { SSL_CERT_FILE: certificates.caFile } });
  assert.equal(hellos.length, 1);
  const expected = openSslHasHybrids
    ? { groups: [...hybridGroups, ...classicalGroups], keyShares: [hybridGroups[0], x25519] }
    : { groups: classicalGroups, keyShares: [x25519] };
  assert.deepEqual(hellos[0], expected);
});

// A relay in front of `port` that keeps the server's first bytes.
async function startRelay(port) {
  const relay = await startTcpServer((socket) => {
    const upstream = net.connect(port, '127.0.0.1');
    upstream.on('error', () => socket.destroy());
    socket.on('close', () => upstream.destroy());
    upstream.on('data', (chunk) => { relay.fromServer = Buffer.concat([relay.fromServer, chunk]); });
    socket.pipe(upstream);
    upstream.pipe(socket);
  });
  relay.fromServer = Buffer.alloc(0);
  return relay;
}

// The random value that marks a ServerHello as a HelloRetryRequest (RFC 8446, 4.1.3).
const helloRetryRandom = Buffer.from('cf21ad74e59a6111be1d8c021e65b891c2a211167abb8c5e079e09e2c8a8339c', 'hex');
function answeredWithHelloRetryRequest(fromServer) {
  assert.ok(fromServer.length >= 43 && fromServer[0] === 22 && fromServer[5] === 2, 'the server began with a ServerHello');
  return fromServer.subarray(11, 43).equals(helloRetryRandom);
}

describe('servers with classical groups only', () => {
  // Node's OpenSSL (3.0) has no ML-KEM, so a server that prefers a hybrid
  // cannot be made here; the ClientHello test above shows what it would get.
  const cases = [
    ['x25519 and the NIST curves: answered at once', 'X25519:P-256:P-384:P-521', false],
    ['secp384r1 alone: a HelloRetryRequest, then the run goes on', 'P-384', true],
  ];
  for (const [name, ecdhCurve, retry] of cases) {
    test(name, async () => {
      const server = await startHttpServer((request, socket) => reply(socket, 200, { body: 'ok' }),
        { tlsOptions: { ...certificates.good, ALPNProtocols: ['http/1.1'], ecdhCurve } });
      servers.push(server);
      const relay = await startRelay(server.port);
      servers.push(relay);
      assertSummary(await runFetchbench([`https://localhost:${relay.port}/`],
        { env: { SSL_CERT_FILE: certificates.caFile } }));
      assert.equal(server.connections, 1);
      assert.equal(answeredWithHelloRetryRequest(relay.fromServer), retry);
    });
  }
});
