// What is linked into a release binary, read from the build's data: the
// bundled libraries from a build folder's dependencies.tsv (one line each:
// package, version locked, version built, prefix) and the compiler's
// runtime pieces from the installed Debian packages. Licences and home pages
// come from packaging/third-party.json. Shared by notices.mjs and sbom.mjs.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const catalogue = JSON.parse(readFileSync(new URL('../../packaging/third-party.json', import.meta.url), 'utf8'));

// The catalogue entry of KEY: its name, home page and licence.
export function describe(key) {
  const entry = catalogue[key];
  if (!entry) {
    throw new Error(`packaging/third-party.json does not describe ${key}`);
  }
  return entry;
}

// The bundled libraries of dependencies.tsv. Each has its notices under
// share/licenses/<package>/ and its exact Debian source files under
// source-files/ in its cache folder; a library whose build system was
// generated with gnulib names gnulib's version in bootstrapped-with.
export function readLibraries(tsvPath) {
  return readFileSync(tsvPath, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => {
      const [key, locked, built, prefix] = line.split('\t');
      if (!prefix) {
        throw new Error(`${tsvPath}: expected four tab-separated fields in "${line}"`);
      }
      const bootstrap = join(prefix, 'bootstrapped-with');
      return {
        key,
        ...describe(key),
        locked,
        built,
        sourcePackage: key,
        sourceVersion: built,
        bootstrappedWith: existsSync(bootstrap) ? readFileSync(bootstrap, 'utf8').trim() : null,
        noticesFolder: join(prefix, 'share', 'licenses', key),
        sourceFilesFolder: join(prefix, 'source-files'),
      };
    });
}

function dpkgQuery(format, debianPackage) {
  return execFileSync('dpkg-query', ['-W', '-f', format, debianPackage], { encoding: 'utf8' }).trim();
}

// A runtime piece of the compiler, linked in statically, as its Debian package
// has it: the version installed here and Debian's copyright file.
export function readRuntime(key) {
  const entry = describe(key);
  const version = dpkgQuery('${Version}', entry.debianPackage);
  const copyright = `/usr/share/doc/${entry.copyrightPackage ?? entry.debianPackage}/copyright`;
  if (!existsSync(copyright)) {
    throw new Error(`${copyright} is missing`);
  }
  return {
    key,
    ...entry,
    locked: version,
    built: version,
    sourcePackage: dpkgQuery('${source:Package}', entry.debianPackage),
    sourceVersion: dpkgQuery('${source:Version}', entry.debianPackage),
    copyrightFile: copyright,
  };
}

// Every component named on a command line: --libraries TSV (repeatable) and
// --runtime KEY (repeatable).
export function readComponents(args) {
  const components = [];
  for (let i = 0; i < args.length; i += 2) {
    const [flag, value] = [args[i], args[i + 1]];
    if (value === undefined) {
      throw new Error(`${flag} needs a value`);
    }
    if (flag === '--libraries') {
      components.push(...readLibraries(value));
    } else if (flag === '--runtime') {
      components.push(readRuntime(value));
    } else {
      throw new Error(`unknown argument ${flag}`);
    }
  }
  return components;
}

// Debian keeps every version it ever published here, while its archive drops
// old ones.
export function snapshotUrl(component) {
  return `https://snapshot.debian.org/package/${component.sourcePackage}/${encodeURIComponent(component.sourceVersion)}/`;
}

// In words, or null: the version built is not the one the lock names (a build
// with FETCHBENCH_UNLOCKED=1 after the archive dropped the locked version).
export function unlockedBuild(component) {
  if (component.locked === component.built) {
    return null;
  }
  return `The lock names ${component.locked}, which the archive no longer had; ${component.built} was built instead.`;
}
