// A release is exactly its commit: scripts/release/package.sh, in a clone of
// this commit, refuses a changed tracked file and an untracked source (which
// the build's globs would compile), naming the file, before it builds
// anything.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { appendFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';

const work = mkdtempSync(join(tmpdir(), 'fetchbench-release-tree-'));
after(() => rmSync(work, { recursive: true, force: true }));

test('a working tree that is not the commit is refused, naming the file', async (t) => {
  const cases = [
    { name: 'an untracked source', change: (clone) => writeFileSync(join(clone, 'http/x.cpp'), 'int planted;\n'), file: 'http/x.cpp' },
    { name: 'a changed tracked file', change: (clone) => appendFileSync(join(clone, 'README.md'), 'changed\n'), file: 'README.md' },
  ];
  for (const [index, { name, change, file }] of cases.entries()) {
    await t.test(name, () => {
      const clone = join(work, `clone-${index}`);
      execFileSync('git', ['clone', '-q', '--no-hardlinks', process.cwd(), clone]);
      change(clone);
      const result = spawnSync('bash', ['scripts/release/package.sh'], {
        cwd: clone,
        encoding: 'utf8',
        env: { ...process.env, FETCHBENCH_ALLOW_DIRTY: '' },
      });
      assert.equal(result.status, 1, result.stderr);
      assert.match(result.stderr, new RegExp(`the working tree is not commit [0-9a-f]{40}: .*${file.replace('.', '\\.')}`));
    });
  }
});
