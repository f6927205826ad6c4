// The lock and the archive's mirror as scripts/debian-archive.sh reads them,
// on a lock and apt entries of the test's own: nothing is downloaded.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';

const work = mkdtempSync(join(tmpdir(), 'fetchbench-archive-'));
after(() => rmSync(work, { recursive: true, force: true }));

const sha256 = (text) => createHash('sha256').update(text).digest('hex');
const files = { 'pkg_1.0-1.dsc': 'dsc\n', 'pkg_1.0.orig.tar.gz': 'orig\n' };
const lock = join(work, 'dependencies.lock');
writeFileSync(
  lock,
  [
    '# a comment',
    'source pkg 1.0-1 trixie-security',
    ...Object.entries(files).map(([name, text]) => `    ${sha256(text)}  ${name}`),
    'source other 2.0-1 trixie',
    `    ${sha256('other\n')}  other_2.0-1.dsc`,
    'binary libc6 2.41-12 trixie arm64',
    `    ${sha256('deb\n')}  libc6_2.41-12_arm64.deb`,
    'binary ca-certificates 20250419 trixie all',
    `    ${sha256('certs\n')}  ca-certificates_20250419_all.deb`,
    '',
  ].join('\n'),
);

// Runs SCRIPT in bash after sourcing scripts/debian-archive.sh.
function archive(script, env = {}) {
  const result = spawnSync('bash', ['-c', `set -euo pipefail; source scripts/debian-archive.sh; ${script}`], {
    encoding: 'utf8',
    env: { ...process.env, FETCHBENCH_DEPENDENCY_LOCK: lock, FETCHBENCH_DEPENDENCY_CACHE: join(work, 'cache'), ...env },
  });
  return { status: result.status, stdout: result.stdout.trim(), stderr: result.stderr.trim() };
}

test('lock entries and their files, an architecture-independent package serving every architecture', () => {
  assert.equal(archive('lock_entry pkg').stdout, 'source pkg 1.0-1 trixie-security');
  assert.deepEqual(
    archive('lock_files pkg').stdout.split('\n'),
    Object.entries(files).map(([name, text]) => `${sha256(text)}  ${name}`),
  );
  assert.equal(archive('lock_files binary libc6 arm64').stdout, `${sha256('deb\n')}  libc6_2.41-12_arm64.deb`);
  assert.equal(archive('lock_entry binary libc6 amd64').stdout, '');
  assert.equal(archive('lock_entry binary ca-certificates amd64').stdout, 'binary ca-certificates 20250419 trixie all');
  assert.equal(archive('lock_entry missing').stdout, '');
});

test('downloaded files are checked against the lock, naming the file that fails', async (t) => {
  const cases = [
    { name: 'all there', change: () => {}, error: null },
    { name: 'one altered', change: (folder) => writeFileSync(join(folder, 'pkg_1.0.orig.tar.gz'), 'other\n'), error: /^pkg_1\.0\.orig\.tar\.gz: its SHA-256 differs from packaging\/dependencies\.lock$/ },
    { name: 'one missing', change: (folder) => rmSync(join(folder, 'pkg_1.0-1.dsc')), error: /^pkg_1\.0-1\.dsc is missing from the download$/ },
    { name: 'one more', change: (folder) => writeFileSync(join(folder, 'extra.patch'), 'x'), error: /^extra\.patch was downloaded but is not in packaging\/dependencies\.lock$/ },
  ];
  for (const [index, { name, change, error }] of cases.entries()) {
    await t.test(name, () => {
      const folder = join(work, `download-${index}`);
      mkdirSync(folder);
      for (const [file, text] of Object.entries(files)) {
        writeFileSync(join(folder, file), text);
      }
      change(folder);
      const result = archive(`check_files ${JSON.stringify(folder)} "$(lock_files pkg)"`);
      if (error) {
        assert.notEqual(result.status, 0);
        assert.match(result.stderr, error);
      } else {
        assert.equal(result.status, 0, result.stderr);
      }
    });
  }
});

test("the mirror is the one the machine's Debian entries name, never a vendor's", async (t) => {
  const debian822 = (uri, suites) =>
    `Types: deb\nURIs: ${uri}\nSuites: ${suites}\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n`;
  const cases = [
    {
      name: 'deb822 entries beside a vendor .list whose address ends in /debian',
      files: {
        'sources.list.d/aaa-vendor.list':
          'deb [arch=amd64 signed-by=/etc/apt/keyrings/vendor.asc] https://download.vendor.example/linux/debian bookworm stable\n',
        'sources.list.d/debian.sources': `${debian822('http://mirror.example/debian', 'bookworm bookworm-updates')}\n${debian822('http://mirror.example/debian-security', 'bookworm-security')}`,
      },
      debian: 'http://mirror.example/debian',
      security: 'http://mirror.example/debian-security',
    },
    {
      name: 'one-line entries',
      files: {
        'sources.list':
          '# deb http://old.example/debian bookworm main\ndeb http://one.example/debian/ bookworm main contrib\ndeb http://one.example/debian-security bookworm-security main\n',
      },
      debian: 'http://one.example/debian',
      security: 'http://one.example/debian-security',
    },
    {
      name: 'a disabled stanza and a vendor signed by its own key',
      files: {
        'sources.list.d/debian.sources': `Enabled: no\n${debian822('http://off.example/debian', 'bookworm')}`,
        'sources.list.d/vendor.list': 'deb [signed-by=/usr/share/keyrings/vendor.gpg] http://vendor.example/debian bookworm main\n',
      },
      debian: 'http://deb.debian.org/debian',
      security: 'http://deb.debian.org/debian-security',
    },
  ];
  for (const [index, { name, files: entries, debian, security }] of cases.entries()) {
    await t.test(name, () => {
      const config = join(work, `apt-${index}`);
      mkdirSync(join(config, 'sources.list.d'), { recursive: true });
      for (const [file, text] of Object.entries(entries)) {
        writeFileSync(join(config, file), text);
      }
      const result = archive('debian_mirror debian; debian_mirror debian-security', { FETCHBENCH_APT_CONFIG: config });
      assert.equal(result.status, 0, result.stderr);
      assert.deepEqual(result.stdout.split('\n'), [debian, security]);
    });
  }
});

test('a dependency cache with a blank in its path is refused at once', () => {
  const result = archive('true', { FETCHBENCH_DEPENDENCY_CACHE: join(work, 'a cache') });
  assert.equal(result.status, 2);
  assert.match(result.stderr, /has a blank in its path/);
});

test('a cache folder is used only as it was built: every file against its manifest, its sources against the lock', async (t) => {
  // Rewrites the manifest and the sources' checksums as a build would, so
  // that only the lock can tell.
  const rewriteRecords = (folder) =>
    archive(
      `cd ${JSON.stringify(folder)} && (cd source-files && sha256sum -- *) >source-files.sha256 && write_cache_manifest .`,
    );
  const cases = [
    { name: 'as built', change: () => {}, error: null },
    { name: 'a built header changed', change: (folder) => writeFileSync(join(folder, 'include/pkg.h'), 'int planted;\n'), error: /include\/pkg\.h differs from its files\.sha256/ },
    { name: 'a source file poisoned', change: (folder) => writeFileSync(join(folder, 'source-files/pkg_1.0.orig.tar.gz'), 'poisoned'), error: /source-files\/pkg_1\.0\.orig\.tar\.gz differs from its files\.sha256/ },
    { name: 'a library added', change: (folder) => writeFileSync(join(folder, 'lib/libextra.a'), 'x'), error: /lib\/libextra\.a is not in its files\.sha256/ },
    {
      name: 'a source file poisoned and every record rewritten',
      change: (folder) => {
        writeFileSync(join(folder, 'source-files/pkg_1.0.orig.tar.gz'), 'poisoned');
        rewriteRecords(folder);
      },
      error: /pkg_1\.0\.orig\.tar\.gz of pkg 1\.0-1 is not as packaging\/dependencies\.lock names it/,
    },
    { name: 'no manifest', change: (folder) => rmSync(join(folder, 'files.sha256')), error: /has no files\.sha256/ },
  ];
  for (const [index, { name, change, error }] of cases.entries()) {
    await t.test(name, () => {
      const folder = join(work, `cache-folder-${index}`);
      for (const sub of ['lib', 'include', 'source-files']) {
        mkdirSync(join(folder, sub), { recursive: true });
      }
      writeFileSync(join(folder, 'lib/libpkg.a'), 'archive\n');
      writeFileSync(join(folder, 'include/pkg.h'), 'int pkg;\n');
      writeFileSync(join(folder, 'built-version'), 'pkg 1.0-1\n');
      for (const [file, text] of Object.entries(files)) {
        writeFileSync(join(folder, 'source-files', file), text);
      }
      const prepared = archive(`lock_files pkg >${JSON.stringify(join(folder, 'source-files.sha256'))} && write_cache_manifest ${JSON.stringify(folder)}`);
      assert.equal(prepared.status, 0, prepared.stderr);
      change(folder);
      const result = archive(`check_cache_folder ${JSON.stringify(folder)}`);
      if (error) {
        assert.notEqual(result.status, 0);
        assert.match(result.stderr, error);
        assert.match(result.stderr, /build again to make it anew/);
      } else {
        assert.equal(result.status, 0, result.stderr);
      }
    });
  }
});
