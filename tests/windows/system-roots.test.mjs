// Certificate verification by Windows itself, with no SSL_CERT_FILE: the test
// CA is put in the ROOT store of the wine prefix for the length of this file
// (by the root_store helper) and taken out again at the end. Run by
// scripts/test-windows.sh with FETCHBENCH pointing at the wine wrapper.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { makeCertificates } from '../integration/lib/certs.mjs';
import { assertPanic, assertSummary } from '../integration/lib/expect.mjs';
import { binaryPath, runFetchbench } from '../integration/lib/run.mjs';
import { reply, startHttpServer } from '../integration/lib/servers.mjs';

const rootStoreHelper = join(dirname(fileURLToPath(import.meta.url)), '../../build-windows/root_store.exe');
// Empty values count as unset: the roots are the system's.
const env = { SSL_CERT_FILE: '', SSL_CERT_DIR: '' };
const rootStore = (action, file) => execFileSync(binaryPath, [action, file],
  { env: { ...process.env, FETCHBENCH_EXE: rootStoreHelper }, stdio: 'ignore', timeout: 30_000 });

describe('the system verifies the chain', () => {
  let certificates;
  before(() => {
    certificates = makeCertificates();
    rootStore('add', certificates.caFile);
    rootStore('add', certificates.weakCaFile);
  });
  after(() => {
    rootStore('remove', certificates.caFile);
    rootStore('remove', certificates.weakCaFile);
    certificates.cleanup();
  });

  // The server's own library would refuse to serve a SHA-1 signed certificate.
  const serve = async (t, certificate) => {
    const server = await startHttpServer((request, socket) => reply(socket, 200, { body: 'ok' }),
      { tlsOptions: { ...certificate, ALPNProtocols: ['http/1.1'], ciphers: 'DEFAULT:@SECLEVEL=0' } });
    t.after(() => server.close());
    return server;
  };

  // A name is matched by the system's SSL policy, an address by OpenSSL; keys
  // of P-256 and 2048-bit RSA meet the TLS security level.
  const passes = [['localhost', 'good'], ['127.0.0.1', 'good'], ['localhost', 'rsa2048']];
  for (const [host, certificate] of passes) {
    test(`${certificate} from the trusted CA for ${host}`, async (t) => {
      const server = await serve(t, certificates[certificate]);
      assertSummary(await runFetchbench([`https://${host}:${server.port}/`], { env }));
      assert.equal(server.connections, 1);
    });
  }

  // The same texts as OpenSSL's own verification gives on Linux.
  const failures = [
    ['localhost', 'wrongName', 'certificate is not valid for "localhost"'],
    ['127.0.0.1', 'wrongName', 'certificate is not valid for "127.0.0.1"'],
    ['localhost', 'expired', 'certificate has expired'],
    ['localhost', 'notYetValid', 'certificate is not yet valid'],
    ['localhost', 'unknownCa', 'self-signed certificate'],
    ['localhost', 'rsa1024', 'EE certificate key too weak'],
    ['localhost', 'sha1Signed', 'CA signature digest algorithm too weak'],
    ['localhost', 'fromWeakCa', 'CA certificate key too weak'],
  ];
  for (const [host, certificate, reason] of failures) {
    test(`${certificate} on ${host}: ${reason}`, async (t) => {
      const server = await serve(t, certificates[certificate]);
      assertPanic(await runFetchbench([`https://${host}:${server.port}/`], { env }),
        `panic: Get "https://${host}:${server.port}/": tls: failed to verify certificate: ${reason}`);
      assert.equal(server.requests.length, 0);
    });
  }

  // A server of another CA that sends no issuer: the chain ends without a root.
  test('a certificate whose issuer is nowhere: unable to get local issuer certificate', async (t) => {
    const otherCertificates = makeCertificates();
    t.after(() => otherCertificates.cleanup());
    const server = await serve(t, otherCertificates.good);
    assertPanic(await runFetchbench([`https://localhost:${server.port}/`], { env }),
      `panic: Get "https://localhost:${server.port}/": tls: failed to verify certificate: unable to get local issuer certificate`);
    assert.equal(server.requests.length, 0);
  });

  test('SSL_CERT_FILE replaces the system roots', async (t) => {
    const server = await serve(t, certificates.good);
    const otherCertificates = makeCertificates();
    t.after(() => otherCertificates.cleanup());
    assertPanic(await runFetchbench([`https://localhost:${server.port}/`],
      { env: { ...env, SSL_CERT_FILE: otherCertificates.caFile } }),
    new RegExp(`^panic: Get "https://localhost:${server.port}/": tls: failed to verify certificate: \\S`));
  });
});
