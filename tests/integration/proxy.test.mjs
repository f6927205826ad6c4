// Proxies end to end: the binary through tinyproxy, microsocks and recording
// proxies, the bytes they receive, which environment variable picks which
// proxy, and the failure reports. The whole file runs in a private network
// namespace where example.test, proxy.test and proxy.local are 127.0.0.1.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { makeCertificates } from './lib/certs.mjs';
import { assertPanic, assertSummary } from './lib/expect.mjs';
import { enterPrivateNetwork } from './lib/private-network.mjs';
import {
  proxySuiteHosts, startMicrosocks, startRecordingProxy, startSocksRecorder, startTinyproxy, startTlsFront,
} from './lib/proxy-fixtures.mjs';
import { skipOnCaseInsensitiveEnvironment, systemText } from './lib/platform.mjs';
import { h1FieldLines } from './lib/request-heads.mjs';
import { runFetchbench } from './lib/run.mjs';
import { closedPort, reply, startHttpServer } from './lib/servers.mjs';

const network = await enterPrivateNetwork(import.meta.url, proxySuiteHosts);

// Runs the binary on `url` with these proxy settings (and nothing else of the
// kind from the caller's environment).
const run = (url, env) => runFetchbench([url], { env });

// A target server answering every request 200 on a kept-alive connection;
// `tlsOptions` makes it https.
const startTarget = (tlsOptions) => startHttpServer((request, socket) => reply(socket, 200, { body: 'from target' }), { tlsOptions });

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const basic = (credentials) => `Basic ${Buffer.from(credentials).toString('base64')}`;
const userAgent = /^User-Agent: [!#$%&'*+.^_`|~0-9A-Za-z-]+\/1\.1$/;

// Starts a fixture and stops it when the test ends.
async function open(t, starting) {
  const fixture = await starting;
  t.after(() => fixture.close());
  return fixture;
}

describe('proxies', { skip: network.isolated ? false : network.reason }, () => {
  // The target's certificate names example.test, localhost and 127.0.0.1;
  // the https proxy's names proxy.test only, so that 127.0.0.1 fails its check.
  let certificates;
  let targetCertificate;
  let proxyCertificate;
  let trustTestCa;
  before(() => {
    certificates = makeCertificates();
    targetCertificate = certificates.issue('example.test', 'DNS:example.test,DNS:localhost,IP:127.0.0.1');
    proxyCertificate = certificates.issue('proxy.test', 'DNS:proxy.test');
    trustTestCa = { SSL_CERT_FILE: certificates.caFile };
  });
  after(() => certificates?.cleanup());

  const startHttpsTarget = () => startTarget(targetCertificate);

  describe('tinyproxy', () => {
    // tinyproxy closes each client connection after one response, so this also
    // shows the binary connecting again for every request.
    test('an http target: every request reaches the target', async (t) => {
      const target = await open(t, startTarget());
      const proxy = await open(t, startTinyproxy({ connectPort: target.port }));
      const result = await run(`http://example.test:${target.port}/page?q=1`,
        { ...trustTestCa, HTTP_PROXY: `http://127.0.0.1:${proxy.port}` });
      assertSummary(result);
      assert.equal(target.requests.length, 20);
      for (const { raw } of target.requests) assert.match(raw, /^GET \/page\?q=1 HTTP\/1\.1\r\n/);
    });

    test('an https target through CONNECT: one TLS connection carries all requests', async (t) => {
      const target = await open(t, startHttpsTarget());
      const proxy = await open(t, startTinyproxy({ connectPort: target.port }));
      const result = await run(`https://example.test:${target.port}/`,
        { ...trustTestCa, HTTPS_PROXY: `http://127.0.0.1:${proxy.port}` });
      assertSummary(result);
      assert.equal(target.connections, 1);
      assert.equal(target.requests.length, 20);
      assert.deepEqual(target.serverNames, ['example.test']);
    });
  });

  describe('microsocks', () => {
    for (const proxyScheme of ['socks5', 'socks5h']) {
      for (const targetScheme of ['http', 'https']) {
        test(`${proxyScheme} to an ${targetScheme} target: all requests on one connection`, async (t) => {
          const target = await open(t, targetScheme === 'https' ? startHttpsTarget() : startTarget());
          const proxy = await open(t, startMicrosocks());
          const variable = targetScheme === 'https' ? 'HTTPS_PROXY' : 'HTTP_PROXY';
          const result = await run(`${targetScheme}://example.test:${target.port}/`,
            { ...trustTestCa, [variable]: `${proxyScheme}://127.0.0.1:${proxy.port}` });
          assertSummary(result);
          assert.equal(target.connections, 1);
          assert.equal(target.requests.length, 20);
        });
      }
    }

    const credentialCases = [
      { name: 'the right user and password', userInfo: 'alice:s3cret@', completes: true },
      { name: 'a wrong password', userInfo: 'alice:wrong@', completes: false },
      { name: 'no user information', userInfo: '', completes: false },
    ];
    for (const { name, userInfo, completes } of credentialCases) {
      test(`a proxy that requires a password, given ${name}`, async (t) => {
        const target = await open(t, startTarget());
        const proxy = await open(t, startMicrosocks({ user: 'alice', password: 's3cret' }));
        const url = `http://example.test:${target.port}/`;
        const result = await run(url, { HTTP_PROXY: `socks5://${userInfo}127.0.0.1:${proxy.port}` });
        if (completes) {
          assertSummary(result);
          assert.equal(target.requests.length, 20);
        } else {
          assertPanic(result, new RegExp(`^panic: Get "${escapeRegExp(url)}": \\S`));
          assert.equal(target.connections, 0);
        }
      });
    }
  });

  describe('what a proxy receives', () => {
    // The head as lines, with the User-Agent line checked by pattern.
    function assertHead(head, expectedLines) {
      assert.ok(head.endsWith('\r\n\r\n'), 'the head ends with an empty line');
      const lines = head.slice(0, -4).split('\r\n');
      assert.equal(lines.length, expectedLines.length, `head: ${JSON.stringify(head)}`);
      expectedLines.forEach((expected, index) => {
        if (expected instanceof RegExp) assert.match(lines[index], expected);
        else assert.equal(lines[index], expected);
      });
    }

    const absoluteFormCases = [
      { name: 'without credentials', proxyUserInfo: '', url: 'http://example.test:8080/path?q=1#part',
        lines: ['GET http://example.test:8080/path?q=1 HTTP/1.1', ...h1FieldLines({ host: 'example.test:8080', userAgent })] },
      { name: 'with proxy credentials (escaped in the URL)', proxyUserInfo: 'proxyuser:p%40ss@', url: 'http://example.test/',
        lines: ['GET http://example.test/ HTTP/1.1',
          ...h1FieldLines({ host: 'example.test', userAgent, proxyAuthorization: basic('proxyuser:p@ss') })] },
      { name: 'with a proxy user and no password', proxyUserInfo: 'solo@', url: 'http://example.test/',
        lines: ['GET http://example.test/ HTTP/1.1',
          ...h1FieldLines({ host: 'example.test', userAgent, proxyAuthorization: basic('solo:') })] },
      { name: 'with target and proxy credentials', proxyUserInfo: 'proxyuser:pw@', url: 'http://user:pass@example.test/a',
        lines: ['GET http://example.test/a HTTP/1.1',
          ...h1FieldLines({ host: 'example.test', userAgent, ownFields: [`Authorization: ${basic('user:pass')}`],
            proxyAuthorization: basic('proxyuser:pw') })] },
    ];
    for (const { name, proxyUserInfo, url, lines } of absoluteFormCases) {
      test(`an http target in absolute form, ${name}, the same on every request of one connection`, async (t) => {
        const proxy = await open(t, startRecordingProxy());
        assertSummary(await run(url, { HTTP_PROXY: `http://${proxyUserInfo}127.0.0.1:${proxy.port}` }));
        assert.equal(proxy.heads.length, 20);
        assert.equal(proxy.connections, 1);
        for (const { raw } of proxy.heads) assertHead(raw, lines);
      });
    }

    const connectCases = [
      { name: 'with the port of the URL', proxyUserInfo: '', withPort: true, lines: (port) => [`CONNECT example.test:${port} HTTP/1.1`, `Host: example.test:${port}`] },
      { name: 'with the default port and proxy credentials', proxyUserInfo: 'proxyuser:pw@', withPort: false,
        lines: () => ['CONNECT example.test:443 HTTP/1.1', 'Host: example.test:443', `Proxy-Authorization: ${basic('proxyuser:pw')}`] },
    ];
    for (const { name, proxyUserInfo, withPort, lines } of connectCases) {
      test(`one CONNECT for an https target, ${name}`, async (t) => {
        const target = await open(t, startHttpsTarget());
        const proxy = await open(t, startRecordingProxy({ tunnelPort: target.port }));
        const url = withPort ? `https://example.test:${target.port}/` : 'https://example.test/';
        const result = await run(url, { ...trustTestCa, HTTPS_PROXY: `http://${proxyUserInfo}127.0.0.1:${proxy.port}` });
        assertSummary(result);
        assert.equal(proxy.heads.length, 1);
        assertHead(proxy.heads[0].raw, lines(target.port));
        assert.equal(target.connections, 1);
        assert.equal(target.requests.length, 20);
      });
    }

    const refusedConnectCases = [
      { statusLine: 'HTTP/1.1 407 Proxy Authentication Required', cause: 'Proxy Authentication Required' },
      { statusLine: 'HTTP/1.1 403 Forbidden', cause: 'Forbidden' },
      { statusLine: 'HTTP/1.1 407', cause: 'unknown status code' },
    ];
    for (const { statusLine, cause } of refusedConnectCases) {
      test(`CONNECT answered "${statusLine}" fails the GET with "${cause}"`, async (t) => {
        const proxy = await open(t, startRecordingProxy({ connectStatusLine: statusLine }));
        const result = await run('https://example.test:8443/', { ...trustTestCa, HTTPS_PROXY: `http://127.0.0.1:${proxy.port}` });
        assertPanic(result, `panic: Get "https://example.test:8443/": ${cause}`);
        assert.equal(proxy.heads.length, 1);
      });
    }

    const socksCases = [
      { proxyScheme: 'socks5', userInfo: '', greeting: [5, 1, 0], authentication: undefined },
      { proxyScheme: 'socks5h', userInfo: 'user:pass@', greeting: [5, 2, 0, 2],
        authentication: Buffer.concat([Buffer.from([1, 4]), Buffer.from('user'), Buffer.from([4]), Buffer.from('pass')]) },
    ];
    for (const { proxyScheme, userInfo, greeting, authentication } of socksCases) {
      test(`${proxyScheme}${userInfo ? ' with credentials' : ''}: the target's name unresolved and its port`, async (t) => {
        const target = await open(t, startTarget());
        const proxy = await open(t, startSocksRecorder({ tunnelPort: target.port }));
        const result = await run(`http://example.test:${target.port}/`,
          { HTTP_PROXY: `${proxyScheme}://${userInfo}127.0.0.1:${proxy.port}` });
        assertSummary(result);
        assert.equal(proxy.sessions.length, 1, 'one proxied connection for all requests');
        const [session] = proxy.sessions;
        assert.deepEqual(session.greeting, Buffer.from(greeting));
        assert.deepEqual(session.authentication, authentication);
        const name = Buffer.from('example.test');
        assert.deepEqual(session.request,
          Buffer.concat([Buffer.from([5, 1, 0, 3, name.length]), name, Buffer.from([target.port >> 8, target.port & 0xff])]));
        assert.equal(target.requests.length, 20);
      });
    }
  });

  describe('an https proxy', () => {
    test('an https target: TLS to the proxy, one CONNECT, TLS to the target inside', async (t) => {
      const target = await open(t, startHttpsTarget());
      const proxy = await open(t, startRecordingProxy({ tunnelPort: target.port }));
      const front = await open(t, startTlsFront(proxyCertificate, proxy.port));
      const result = await run(`https://example.test:${target.port}/`,
        { ...trustTestCa, HTTPS_PROXY: `https://proxy.test:${front.port}` });
      assertSummary(result);
      assert.deepEqual(front.serverNames, ['proxy.test']);
      assert.equal(proxy.heads.length, 1);
      assert.match(proxy.heads[0].raw, new RegExp(`^CONNECT example\\.test:${target.port} HTTP/1\\.1\r\n`));
      assert.deepEqual(target.serverNames, ['example.test']);
      assert.equal(target.requests.length, 20);
    });

    test('an http target: absolute form over one TLS connection to the proxy', async (t) => {
      const proxy = await open(t, startRecordingProxy());
      const front = await open(t, startTlsFront(proxyCertificate, proxy.port));
      const result = await run('http://example.test:8080/', { ...trustTestCa, HTTP_PROXY: `https://proxy.test:${front.port}` });
      assertSummary(result);
      assert.equal(front.connections, 1);
      assert.equal(proxy.heads.length, 20);
      for (const { raw } of proxy.heads) assert.match(raw, /^GET http:\/\/example\.test:8080\/ HTTP\/1\.1\r\n/);
    });

    test('a proxy certificate for another name fails as proxyconnect', async (t) => {
      const proxy = await open(t, startRecordingProxy());
      const front = await open(t, startTlsFront(proxyCertificate, proxy.port));
      const result = await run('https://example.test:8443/', { ...trustTestCa, HTTPS_PROXY: `https://127.0.0.1:${front.port}` });
      assertPanic(result, /^panic: Get "https:\/\/example\.test:8443\/": proxyconnect tcp: tls: failed to verify certificate: /);
      assert.equal(proxy.connections, 0);
    });
  });

  // Ports 80, 443 and 1080 are free inside the private namespace.
  describe('default proxy ports', () => {
    test('http proxy: 80', async (t) => {
      const proxy = await open(t, startRecordingProxy({ port: 80 }));
      assertSummary(await run('http://example.test:8080/', { HTTP_PROXY: 'http://127.0.0.1' }));
      assert.equal(proxy.heads.length, 20);
    });

    test('https proxy: 443', async (t) => {
      const proxy = await open(t, startRecordingProxy());
      const front = await open(t, startTlsFront(proxyCertificate, proxy.port, { port: 443 }));
      assertSummary(await run('http://example.test:8080/', { ...trustTestCa, HTTP_PROXY: 'https://proxy.test' }));
      assert.equal(front.connections, 1);
      assert.equal(proxy.heads.length, 20);
    });

    for (const proxyScheme of ['socks5', 'socks5h']) {
      test(`${proxyScheme} proxy: 1080`, async (t) => {
        const target = await open(t, startTarget());
        const proxy = await open(t, startSocksRecorder({ tunnelPort: target.port, port: 1080 }));
        assertSummary(await run(`http://example.test:${target.port}/`, { HTTP_PROXY: `${proxyScheme}://127.0.0.1` }));
        assert.equal(proxy.sessions.length, 1);
        assert.equal(target.requests.length, 20);
      });
    }
  });

  describe('which proxy a target takes', () => {
    // `env(proxy, closed)` gets the recording proxy's URL and the URL of a
    // port that nothing listens on.
    const selectionCases = [
      { name: 'http_proxy when HTTP_PROXY is unset', scheme: 'http', env: (proxy) => ({ http_proxy: proxy }), proxied: true },
      { name: 'http_proxy when HTTP_PROXY is empty', scheme: 'http', env: (proxy) => ({ HTTP_PROXY: '', http_proxy: proxy }), proxied: true },
      { name: 'HTTP_PROXY before http_proxy', scheme: 'http', env: (proxy, closed) => ({ HTTP_PROXY: proxy, http_proxy: closed }), proxied: true },
      { name: 'https_proxy when HTTPS_PROXY is unset', scheme: 'https', env: (proxy) => ({ https_proxy: proxy }), proxied: true },
      { name: 'https_proxy when HTTPS_PROXY is empty', scheme: 'https', env: (proxy) => ({ HTTPS_PROXY: '', https_proxy: proxy }), proxied: true },
      { name: 'HTTPS_PROXY before https_proxy', scheme: 'https', env: (proxy, closed) => ({ HTTPS_PROXY: proxy, https_proxy: closed }), proxied: true },
      { name: 'HTTP_PROXY is not for https targets', scheme: 'https', env: (proxy) => ({ HTTP_PROXY: proxy }), proxied: false },
      { name: 'HTTPS_PROXY is not for http targets', scheme: 'http', env: (proxy) => ({ HTTPS_PROXY: proxy }), proxied: false },
      { name: 'a value that is no URL is ignored', scheme: 'http', env: () => ({ HTTP_PROXY: '%zz' }), proxied: false },
      { name: 'host:port without a scheme is an http proxy', scheme: 'http',
        env: (proxy) => ({ HTTP_PROXY: proxy.replace('http://127.0.0.1', 'proxy.local') }), proxied: true },
      { name: 'localhost goes direct', scheme: 'http', host: 'localhost', env: (proxy) => ({ HTTP_PROXY: proxy }), proxied: false },
      { name: 'a loopback address goes direct', scheme: 'https', host: '127.0.0.1', env: (proxy) => ({ HTTPS_PROXY: proxy }), proxied: false },
    ];
    for (const { name, scheme, host = 'example.test', env, proxied } of selectionCases) {
      const skip = skipOnCaseInsensitiveEnvironment(env('proxy', 'closed'));
      test(`${name}: ${proxied ? 'proxied' : 'direct'}`, { skip }, async (t) => {
        const target = await open(t, scheme === 'https' ? startHttpsTarget() : startTarget());
        const proxy = await open(t, startRecordingProxy({ tunnelPort: target.port }));
        const closed = `http://127.0.0.1:${await closedPort()}`;
        const result = await run(`${scheme}://${host}:${target.port}/`,
          { ...trustTestCa, ...env(`http://127.0.0.1:${proxy.port}`, closed) });
        assertSummary(result);
        if (proxied) {
          const expectedHeads = scheme === 'https' ? 1 : 20;
          assert.equal(proxy.heads.length, expectedHeads, 'requests the proxy received');
        } else {
          assert.equal(proxy.connections, 0, 'connections to the proxy');
          assert.equal(target.requests.length, 20);
          for (const { raw } of target.requests) assert.match(raw, /^GET \/ HTTP\/1\.1\r\n/);
        }
      });
    }

    // nowhere.test has no address in the namespace: going direct fails its
    // lookup, going through the recording proxy completes.
    const exclusionCases = [
      { entries: 'nowhere.test', direct: true },
      { entries: 'other.test, .test', direct: true },
      { entries: '*', direct: true },
      { entries: ' NOWHERE.TEST ', direct: true },
      { entries: 'nowhere.test:{port}', direct: true },
      { entries: 'nowhere.test:{otherPort}', direct: false },
      { entries: 'where.test', direct: false },
      { entries: '.nowhere.test', direct: false },
    ];
    for (const variable of ['NO_PROXY', 'no_proxy']) {
      for (const { entries, direct } of exclusionCases) {
        if (variable === 'no_proxy' && entries !== 'nowhere.test') continue;
        test(`${variable}="${entries}": ${direct ? 'direct' : 'proxied'}`, async (t) => {
          const proxy = await open(t, startRecordingProxy());
          const port = 8080;
          const url = `http://nowhere.test:${port}/`;
          const result = await run(url, {
            HTTP_PROXY: `http://127.0.0.1:${proxy.port}`,
            [variable]: entries.replace('{port}', String(port)).replace('{otherPort}', String(port + 1)),
          });
          if (direct) {
            assertPanic(result, new RegExp(`^panic: Get "${escapeRegExp(url)}": lookup `));
            assert.equal(proxy.connections, 0);
          } else {
            assertSummary(result);
            assert.equal(proxy.heads.length, 20);
          }
        });
      }
    }
  });

  describe('failures', () => {
    const refusedCases = [
      { url: 'http://example.test:8080/', variable: 'HTTP_PROXY', proxyScheme: 'http' },
      { url: 'https://example.test:8443/', variable: 'HTTPS_PROXY', proxyScheme: 'http' },
      { url: 'https://example.test:8443/', variable: 'HTTPS_PROXY', proxyScheme: 'https' },
      { url: 'http://example.test:8080/', variable: 'HTTP_PROXY', proxyScheme: 'socks5' },
      { url: 'http://user:secret@example.test:8080/', variable: 'HTTP_PROXY', proxyScheme: 'http', shown: 'http://user:***@example.test:8080/' },
    ];
    for (const { url, variable, proxyScheme, shown = url } of refusedCases) {
      test(`an ${proxyScheme} proxy that refuses connections, for ${url}`, async () => {
        const port = await closedPort();
        const result = await run(url, { ...trustTestCa, [variable]: `${proxyScheme}://127.0.0.1:${port}` });
        assertPanic(result, `panic: Get "${shown}": proxyconnect tcp: dial tcp 127.0.0.1:${port}: connect: ${systemText.connectionRefused}`);
        assert.ok(!result.stderr.includes('secret'), 'the password never shows');
      });
    }

    for (const { url, variable } of [
      { url: 'http://example.test:8080/', variable: 'HTTP_PROXY' },
      { url: 'https://example.test:8443/', variable: 'HTTPS_PROXY' },
    ]) {
      test(`a proxy of a scheme the client does not speak fails the first GET, for ${url}`, async (t) => {
        const proxy = await open(t, startRecordingProxy());
        const result = await run(url, { ...trustTestCa, [variable]: `ftp://127.0.0.1:${proxy.port}` });
        assertPanic(result, `panic: Get "${url}": proxy: unsupported proxy scheme "ftp"`);
        assert.match(result.stderr, /stopped at request 1 of 20/);
        assert.equal(proxy.connections, 0);
      });
    }

    // U+FF20 maps to "@": a proxy would read "x@127.0.0.1" as user x at
    // 127.0.0.1, whatever NO_PROXY and the loopback rules made of the name.
    for (const { name, url, proxyHost, cause } of [
      { name: 'the target', url: 'http://x\uff20127.0.0.1:9/a', proxyHost: '127.0.0.1',
        cause: 'invalid host name "x\uff20127.0.0.1": its ASCII form "x@127.0.0.1" contains "@"' },
      { name: 'the proxy', url: 'http://example.test:8080/', proxyHost: 'x\uff20127.0.0.1',
        cause: 'proxyconnect tcp: invalid host name "x\uff20127.0.0.1": its ASCII form "x@127.0.0.1" contains "@"' },
    ]) {
      test(`a host of ${name} whose ASCII form holds a delimiter is refused before the proxy is dialled`, async (t) => {
        const proxy = await open(t, startRecordingProxy());
        const result = await run(url, { HTTP_PROXY: `http://${proxyHost}:${proxy.port}` });
        assertPanic(result, `panic: Get "${url}": ${cause}`);
        assert.equal(proxy.connections, 0);
      });
    }

    test('in a CGI environment an http target refuses HTTP_PROXY', async (t) => {
      const proxy = await open(t, startRecordingProxy());
      const result = await run('http://example.test:8080/',
        { REQUEST_METHOD: 'GET', HTTP_PROXY: `http://127.0.0.1:${proxy.port}` });
      assertPanic(result, /^panic: Get "http:\/\/example\.test:8080\/": refusing to use HTTP_PROXY value in CGI environment; see \S/);
      assert.equal(proxy.connections, 0);
    });

    test('in a CGI environment an https target still uses HTTPS_PROXY', async (t) => {
      const target = await open(t, startHttpsTarget());
      const proxy = await open(t, startRecordingProxy({ tunnelPort: target.port }));
      const result = await run(`https://example.test:${target.port}/`,
        { ...trustTestCa, REQUEST_METHOD: 'GET', HTTPS_PROXY: `http://127.0.0.1:${proxy.port}` });
      assertSummary(result);
      assert.equal(proxy.heads.length, 1);
      assert.equal(target.requests.length, 20);
    });
  });
});
