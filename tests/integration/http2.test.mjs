// HTTP/2 over TLS against node's own server: one connection for the whole
// run, the order of the request's header fields as received, and the
// settings and connection window the client announces.
import assert from 'node:assert/strict';
import http2 from 'node:http2';
import { after, before, describe, test } from 'node:test';
import { makeCertificates } from './lib/certs.mjs';
import { assertPanic, assertSummary } from './lib/expect.mjs';
import { runFetchbench } from './lib/run.mjs';
import { startHttp2Server } from './lib/servers.mjs';

describe('a run against an HTTP/2 server', () => {
  let certificates;
  let server;
  let result;
  before(async () => {
    certificates = makeCertificates();
    server = await startHttp2Server(certificates.good);
    result = await runFetchbench([`https://user:pass@localhost:${server.port}/path?q#fragment`],
      { env: { SSL_CERT_FILE: certificates.caFile } });
  });
  after(async () => {
    await server.close();
    certificates.cleanup();
  });

  test('completes with all twenty requests on one TLS connection', () => {
    assertSummary(result);
    assert.equal(server.streams.length, 20);
    assert.equal(server.sessions, 1);
    assert.deepEqual(server.serverNames, ['localhost']);
  });

  test('sends pseudo-headers, own fields, accept-encoding, user-agent, in that order', () => {
    for (const { rawHeaders } of server.streams) {
      const fields = [];
      for (let i = 0; i < rawHeaders.length; i += 2) fields.push([rawHeaders[i], rawHeaders[i + 1]]);
      assert.deepEqual(fields.map(([name]) => name),
        [':authority', ':method', ':path', ':scheme', 'authorization', 'accept-encoding', 'user-agent']);
      const values = Object.fromEntries(fields);
      assert.equal(values[':authority'], `localhost:${server.port}`);
      assert.equal(values[':method'], 'GET');
      assert.equal(values[':path'], '/path?q');
      assert.equal(values[':scheme'], 'https');
      assert.equal(values.authorization, 'Basic dXNlcjpwYXNz');
      assert.equal(values['accept-encoding'], 'gzip');
      assert.match(values['user-agent'], /^[^/\s]+\/2\.0$/);
    }
  });

  test('announces its settings and a 1 GiB connection window', () => {
    const [settings] = server.clientSettings;
    assert.equal(settings.enablePush, false);
    assert.equal(settings.initialWindowSize, 4_194_304);
    assert.equal(settings.maxFrameSize, 16_384);
    assert.equal(settings.maxHeaderListSize, 10_485_760);
    assert.equal(server.sendWindowAtFirstStream, 65_535 + 1_073_741_824);
  });
});

test('a stream the server refuses on a new connection fails the GET without another attempt', async () => {
  const certificates = makeCertificates();
  const server = await startHttp2Server(certificates.good,
    (stream) => stream.close(http2.constants.NGHTTP2_REFUSED_STREAM));
  try {
    const result = await runFetchbench([`https://localhost:${server.port}/`], { env: { SSL_CERT_FILE: certificates.caFile } });
    assertPanic(result, new RegExp(`^panic: Get "https://localhost:${server.port}/": \\S`));
    assert.equal(server.sessions, 1);
  } finally {
    await server.close();
    certificates.cleanup();
  }
});
