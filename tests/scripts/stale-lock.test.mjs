// A lock whose every entry the archive no longer has, against a stand-in for
// the archive: a repository of the test's own, signed with a key made for the
// test, first with the locked versions and then, as after a point release,
// with newer ones only. scripts/debian-archive.sh runs in a network namespace
// with only loopback, where a small HTTP server on 127.0.0.1 serves the
// repository, so nothing can leave the machine.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';

const work = mkdtempSync(join(tmpdir(), 'fetchbench-stale-lock-'));
// apt's sandbox user reads the repository.
chmodSync(work, 0o755);
after(() => rmSync(work, { recursive: true, force: true }));

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const md5 = (bytes) => createHash('md5').update(bytes).digest('hex');
const repository = join(work, 'repository');
const suites = ['trixie', 'trixie-updates', 'trixie-security'];

// The signing key and the keyring apt checks the lists with.
const gnupg = join(work, 'gnupg');
mkdirSync(gnupg, { mode: 0o700 });
const gpg = (...args) => execFileSync('gpg', ['--homedir', gnupg, '--batch', '--quiet', ...args]);
gpg('--passphrase', '', '--quick-gen-key', 'stand-in archive <archive@example.invalid>', 'ed25519', 'sign', 'never');
const keyring = join(work, 'keyring.gpg');
writeFileSync(keyring, gpg('--export'));

// A .deb of libc6 at VERSION for amd64, as dpkg-deb builds it (once: its
// bytes hold the time it was built).
const debs = new Map();
function buildDeb(version) {
  if (!debs.has(version)) {
    debs.set(version, makeDeb(version));
  }
  return debs.get(version);
}
function makeDeb(version) {
  const root = join(work, `deb-${version}`);
  mkdirSync(join(root, 'DEBIAN'), { recursive: true });
  writeFileSync(
    join(root, 'DEBIAN/control'),
    `Package: libc6\nVersion: ${version}\nArchitecture: amd64\nMaintainer: test <test@example.invalid>\nDescription: stand-in\n`,
  );
  const deb = join(work, `libc6_${version}_amd64.deb`);
  execFileSync('dpkg-deb', ['--root-owner-group', '--build', root, deb], { stdio: 'ignore' });
  return readFileSync(deb);
}

// The files of source package pkg at VERSION (its .dsc first).
const sourceFiles = (version) => ({
  [`pkg_${version}.dsc`]: Buffer.from(`Format: 3.0 (quilt)\nSource: pkg\nVersion: ${version}\n`),
  'pkg_1.0.orig.tar.gz': Buffer.from('orig\n'),
});

// Writes the repository anew with libc6 and pkg at the given versions only
// (every suite signed, valid for a day unless VALID_DAYS says otherwise; all
// but trixie empty).
function publish({ libc6, pkg, validDays = 1 }) {
  rmSync(repository, { recursive: true, force: true });
  const pool = join(repository, 'pool');
  mkdirSync(pool, { recursive: true });
  const deb = buildDeb(libc6);
  const debName = `libc6_${libc6}_amd64.deb`;
  writeFileSync(join(pool, debName), deb);
  const sources = sourceFiles(pkg);
  for (const [name, bytes] of Object.entries(sources)) {
    writeFileSync(join(pool, name), bytes);
  }
  const indices = {
    'main/binary-amd64/Packages': [
      'Package: libc6',
      `Version: ${libc6}`,
      'Architecture: amd64',
      'Maintainer: test <test@example.invalid>',
      `Filename: pool/${debName}`,
      `Size: ${deb.length}`,
      `SHA256: ${sha256(deb)}`,
      'Description: stand-in',
      '',
    ].join('\n'),
    'main/binary-arm64/Packages': '',
    'main/source/Sources': [
      'Package: pkg',
      'Binary: pkg',
      `Version: ${pkg}`,
      'Maintainer: test <test@example.invalid>',
      'Architecture: any',
      'Format: 3.0 (quilt)',
      'Directory: pool',
      'Files:',
      ...Object.entries(sources).map(([name, bytes]) => ` ${md5(bytes)} ${bytes.length} ${name}`),
      'Checksums-Sha256:',
      ...Object.entries(sources).map(([name, bytes]) => ` ${sha256(bytes)} ${bytes.length} ${name}`),
      '',
    ].join('\n'),
  };
  const now = Date.now();
  for (const suite of suites) {
    const folder = join(repository, 'dists', suite);
    const written = Object.entries(indices).map(([path, text]) => {
      const body = suite === 'trixie' ? text : '';
      mkdirSync(join(folder, path, '..'), { recursive: true });
      writeFileSync(join(folder, path), body);
      return ` ${sha256(body)} ${Buffer.byteLength(body)} ${path}`;
    });
    const release = join(folder, 'Release');
    writeFileSync(
      release,
      [
        `Suite: ${suite}`,
        `Codename: ${suite}`,
        `Date: ${new Date(now).toUTCString()}`,
        `Valid-Until: ${new Date(now + validDays * 86400000).toUTCString()}`,
        'Architectures: amd64 arm64',
        'Components: main',
        'SHA256:',
        ...written,
        '',
      ].join('\n'),
    );
    gpg('--yes', '--clearsign', '--output', join(folder, 'InRelease'), release);
  }
}

// The machine's apt entries, as the scripts read them, are written once the
// server listens: the stand-in serves Debian and Debian's security suite.
const aptConfig = join(work, 'apt');
mkdirSync(join(aptConfig, 'sources.list.d'), { recursive: true });
// Serves the folder $1 on 127.0.0.1 at port $3, writing the port to $2. The
// port is the same in every run, so that the build's apt state sees the same
// sources each time; each run's namespace is new, so it is free.
const port = 20000 + Math.floor(Math.random() * 40000);
const server = join(work, 'server.cjs');
writeFileSync(
  server,
  `
const { createServer } = require('node:http');
const { readFile, writeFileSync } = require('node:fs');
const { join, normalize } = require('node:path');
const [root, portFile, port] = process.argv.slice(2);
const listener = createServer((request, response) => {
  const path = join(root, normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)));
  readFile(path, (error, bytes) => {
    if (error) {
      response.writeHead(404).end();
    } else {
      response.writeHead(200, { 'Content-Length': bytes.length }).end(bytes);
    }
  });
});
listener.listen(Number(port), '127.0.0.1', () => writeFileSync(portFile, String(listener.address().port)));
`,
);

// The lock names libc6 2.0-1 and pkg 1.0-1.
const lock = join(work, 'dependencies.lock');
const lockedDeb = buildDeb('2.0-1');
writeFileSync(
  lock,
  [
    'source pkg 1.0-1 trixie',
    ...Object.entries(sourceFiles('1.0-1')).map(([name, bytes]) => `    ${sha256(bytes)}  ${name}`),
    'binary libc6 2.0-1 trixie amd64',
    `    ${sha256(lockedDeb)}  libc6_2.0-1_amd64.deb`,
    '',
  ].join('\n'),
);

// Runs SCRIPT in bash, in a network namespace of its own with the stand-in's
// server, after sourcing scripts/debian-archive.sh.
function archive(script, env = {}) {
  const portFile = join(work, 'port');
  rmSync(portFile, { force: true });
  const prologue = `
    set -euo pipefail
    ip link set lo up
    node ${server} ${repository} ${portFile} ${port} &
    trap 'kill $!' EXIT
    for _ in $(seq 50); do [[ -s ${portFile} ]] && break; sleep 0.1; done
    url=http://127.0.0.1:$(cat ${portFile})
    printf 'deb %s trixie main\\ndeb %s trixie-security main\\n' "$url" "$url" >${JSON.stringify(join(aptConfig, 'sources.list'))}
    source scripts/debian-archive.sh
  `;
  const result = spawnSync(
    'unshare',
    ['-n', 'bash', '-c', `${prologue}\n${script}`],
    {
      encoding: 'utf8',
      env: {
        ...process.env,
        FETCHBENCH_DEPENDENCY_LOCK: lock,
        FETCHBENCH_DEPENDENCY_CACHE: join(work, 'cache'),
        FETCHBENCH_APT_CONFIG: aptConfig,
        FETCHBENCH_ARCHIVE_KEYRING: keyring,
        FETCHBENCH_UNLOCKED: '',
        FETCHBENCH_SOURCES: '',
        ...env,
      },
    },
  );
  return { status: result.status, stdout: result.stdout.trim(), stderr: result.stderr.trim() };
}

const root = process.getuid?.() === 0;

test('a lock the archive no longer has: refused, or with FETCHBENCH_UNLOCKED=1 what the archive offers, chosen again on new lists', { skip: !root && 'needs root (a network namespace)' }, async (t) => {
  // The build's lists are made while the archive still has the locked
  // versions; then the archive moves on.
  const staleLists = () => {
    publish({ libc6: '2.0-1', pkg: '1.0-1' });
    const listed = archive('archive_update --refresh && archive_offers pkg && archive_offers binary libc6 amd64');
    assert.equal(listed.status, 0, listed.stderr);
    assert.deepEqual(listed.stdout.split('\n'), ['1.0-1 trixie', '2.0-1 trixie']);
    publish({ libc6: '2.0-2', pkg: '1.0-2' });
  };

  await t.test('without FETCHBENCH_UNLOCKED=1 the .deb is refused, naming what the archive offers', () => {
    staleLists();
    const result = archive(`download_locked_binary libc6 amd64 ${JSON.stringify(join(work, 'refused'))}`);
    assert.notEqual(result.status, 0);
    assert.match(result.stderr, /libc6 2\.0-1 \(amd64\) of packaging\/dependencies\.lock is no longer in the archive, which offers 2\.0-2/);
    assert.match(result.stderr, /FETCHBENCH_UNLOCKED=1/);
  });

  await t.test("the image's .deb: the archive's version, checked against its lists", () => {
    staleLists();
    const folder = join(work, 'debs');
    const result = archive(`download_locked_binary libc6 amd64 ${JSON.stringify(folder)}`, { FETCHBENCH_UNLOCKED: '1' });
    assert.equal(result.status, 0, result.stderr);
    assert.equal(result.stdout, join(folder, 'libc6_2.0-2_amd64.deb'));
    assert.equal(statSync(result.stdout).size, readFileSync(join(repository, 'pool/libc6_2.0-2_amd64.deb')).length);
  });

  await t.test('a source: the stale lists name the locked version; after its download fails, the archive\'s is chosen', () => {
    staleLists();
    const folder = join(work, 'sources');
    const result = archive(
      `choose_version pkg; echo "chosen \${build_versions[pkg]}"
       if download_source "pkg=\${build_versions[pkg]}" ${JSON.stringify(join(folder, 'first'))}; then echo downloaded; fi
       unset "build_versions[pkg]"; choose_version pkg; echo "chosen \${build_versions[pkg]}"
       download_source "pkg=\${build_versions[pkg]}" ${JSON.stringify(join(folder, 'again'))}
       check_files ${JSON.stringify(join(folder, 'again'))} "\${build_listings[pkg]}" && echo checked`,
      { FETCHBENCH_UNLOCKED: '1' },
    );
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(result.stdout.split('\n'), ['chosen 1.0-1', 'chosen 1.0-2', 'checked']);
    assert.match(result.stderr, /pkg 1\.0-1 of packaging\/dependencies\.lock is no longer in the archive, which offers 1\.0-2/);
  });

  await t.test('lists past their Valid-Until (a replayed old index) are refused', () => {
    publish({ libc6: '2.0-1', pkg: '1.0-1', validDays: -1 });
    const result = archive('archive_update --refresh');
    assert.notEqual(result.status, 0);
    assert.match(result.stderr, /expired/);
  });

  await t.test("apt reads only the build's own configuration", () => {
    const result = archive('archive_apt apt-config dump');
    assert.equal(result.status, 0, result.stderr);
    const state = join(work, 'cache', 'apt');
    for (const line of [`Dir::Etc::parts "${state}/apt.conf.d";`, `Dir::Etc::main "${state}/apt.conf.main";`, 'Acquire::Check-Valid-Until "true";']) {
      assert.ok(result.stdout.split('\n').includes(line), `${line} is not in:\n${result.stdout}`);
    }
  });
});
