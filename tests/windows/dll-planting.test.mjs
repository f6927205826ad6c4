// A CRYPT32.dll planted beside the exe must never load. Windows looks for a
// DLL that is not a KnownDLL in the program's own folder first; wine does so
// too when told to prefer a DLL it finds to its own (WINEDLLOVERRIDES
// crypt32=n,b). The planted stand-in (build-windows/planted/CRYPT32.dll)
// leaves a marker file when it loads, and its every function fails as if out
// of memory. Run by scripts/test-windows.sh with FETCHBENCH pointing at the
// wine wrapper. Delay-import libraries have been broken by binutils releases
// before: this is what shows it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { makeCertificates } from '../integration/lib/certs.mjs';
import { assertPanic } from '../integration/lib/expect.mjs';
import { binaryPath, runFetchbench } from '../integration/lib/run.mjs';
import { reply, startHttpServer } from '../integration/lib/servers.mjs';

const buildFolder = join(dirname(fileURLToPath(import.meta.url)), '../../build-windows');
// The system verifies (no OpenSSL files), and wine prefers a crypt32.dll on the search path.
const env = { SSL_CERT_FILE: '', SSL_CERT_DIR: '', WINEDLLOVERRIDES: 'crypt32=n,b' };

// A fresh folder holding a copy of `program` (a file of build-windows/) and the
// planted DLL; returns the copy's path and that of the marker.
function plantBeside(t, program) {
  const folder = mkdtempSync(join(tmpdir(), 'fetchbench-planted-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  copyFileSync(join(buildFolder, program), join(folder, program));
  copyFileSync(join(buildFolder, 'planted', 'CRYPT32.dll'), join(folder, 'CRYPT32.dll'));
  return { program: join(folder, program), marker: join(folder, 'CRYPT32.dll.loaded') };
}

describe('a CRYPT32.dll planted beside the program', () => {
  let certificates;
  before(() => { certificates = makeCertificates(); });
  after(() => certificates.cleanup());

  // The control: the stand-in loads and wine searches the program's folder,
  // so the case below can fail. root_store.exe imports crypt32 the plain way;
  // without arguments it only prints its usage, but its imports load first.
  test('is loaded with a program that imports crypt32 statically', (t) => {
    const planted = plantBeside(t, 'root_store.exe');
    spawnSync(binaryPath, [], { env: { ...process.env, ...env, FETCHBENCH_EXE: planted.program },
      stdio: 'ignore', timeout: 30_000 });
    assert.ok(existsSync(planted.marker), 'the planted CRYPT32.dll was not loaded');
  });

  test('is never loaded by fetchbench: the system judges the certificate', async (t) => {
    const planted = plantBeside(t, 'fetchbench.exe');
    const server = await startHttpServer((request, socket) => reply(socket, 200, { body: 'ok' }),
      { tlsOptions: { ...certificates.unknownCa, ALPNProtocols: ['http/1.1'] } });
    t.after(() => server.close());
    const url = `https://localhost:${server.port}/`;
    const result = await runFetchbench([url], { env: { ...env, FETCHBENCH_EXE: planted.program } });
    assert.ok(!existsSync(planted.marker), 'the planted CRYPT32.dll was loaded');
    assertPanic(result, `panic: Get "${url}": tls: failed to verify certificate: self-signed certificate`);
  });
});
