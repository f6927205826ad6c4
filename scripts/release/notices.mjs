// Writes into a release archive's folder what the licences of the third-party
// code linked into its binary ask for: THIRD-PARTY-NOTICES (each component
// with the version built, its licence, an unlocked build if so, and where its
// source is), licenses/<component>/ (Debian's copyright file and upstream's
// licence files) and licenses/common/ (the full licence texts, from the
// system's common licences).
// Usage: node scripts/release/notices.mjs FOLDER VERSION COMMIT [--libraries TSV]... [--runtime KEY]...
import { cpSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { readComponents, snapshotUrl, unlockedBuild } from './third-party.mjs';

const [folder, version, commit, ...rest] = process.argv.slice(2);
if (!commit) {
  console.error('usage: node scripts/release/notices.mjs FOLDER VERSION COMMIT [--libraries TSV]... [--runtime KEY]...');
  process.exit(2);
}
const components = readComponents(rest);
const sourcesTar = `fetchbench-${version}-third-party-sources.tar`;

// Paragraphs wrapped at 78 columns, indented by `indent`.
function wrap(text, indent = '') {
  const lines = [];
  let line = '';
  for (const word of text.split(/\s+/).filter(Boolean)) {
    if (line && indent.length + line.length + 1 + word.length > 78) {
      lines.push(indent + line);
      line = word;
    } else {
      line = line ? `${line} ${word}` : word;
    }
  }
  if (line) {
    lines.push(indent + line);
  }
  return lines.join('\n');
}

function section(component) {
  const bundled = component.sourceFilesFolder !== undefined;
  const fields = [
    ['Version', component.built],
    ['Licence', component.license],
    ['Licence texts', [`licenses/${component.key}/`, ...component.licenseTexts.map((t) => `licenses/common/${t}`)].join(', ')],
    ['Home page', component.homepage],
    [
      'Source',
      bundled
        ? `Debian source package ${component.sourcePackage} ${component.sourceVersion}: its exact files are in ${sourcesTar} (${component.sourcePackage}/), and at ${snapshotUrl(component)}`
        : `Debian source package ${component.sourcePackage} ${component.sourceVersion}, at ${snapshotUrl(component)}`,
    ],
  ];
  if (component.bootstrappedWith) {
    const [name, gnulibVersion] = component.bootstrappedWith.split(' ');
    fields.push([
      'Build system',
      `generated from the source with ${name} ${gnulibVersion}, as Debian's build does; the Debian source package ${name} ${gnulibVersion} is beside it in ${sourcesTar} (${component.sourcePackage}/), and its gnulib and libunistring code is under the licence above (licenses/${component.key}/gnulib-debian-copyright)`,
    ]);
  }
  const unlocked = unlockedBuild(component);
  if (unlocked) {
    fields.push(['Unlocked', unlocked]);
  }
  if (component.note) {
    fields.push(['Note', component.note]);
  }
  const body = fields.map(([label, text]) => wrap(`${label}: ${text}`, '  ')).join('\n');
  return `${component.name}\n${body}`;
}

const rebuilding = [
  `${sourcesTar} holds the complete corresponding source of this release:`,
  `fetchbench-${version}-source.tar.gz, the project's source at commit ${commit}, and one folder per`,
  'bundled library with the exact Debian source files it was built from (the .dsc and the tarballs it',
  'names; `dpkg-source -x NAME.dsc` unpacks them). The project\'s scripts are the recipe (its doc/building.md',
  'tells more): scripts/build-dependencies.sh builds each library, by its function build_PACKAGE, from the',
  'versions packaging/dependencies.lock names, and scripts/build-portable.sh and scripts/build-windows.sh',
  'link fetchbench against them. The tar also holds the Debian packages the container image is made of',
  `(debian-binaries/): with FETCHBENCH_SOURCES=${sourcesTar}, scripts/release/package.sh rebuilds the`,
  'whole release from these files, checked against the lock, without Debian\'s archive.',
  'To relink fetchbench with a changed library, as the GNU LGPL allows:',
  'on Debian 12, build your library from its unpacked source with the configuration of its build_PACKAGE',
  'function, install it into a folder of your own (PREFIX, with lib/ and include/), and run the build',
  'script with FETCHBENCH_PACKAGE_PREFIX=PREFIX (for instance FETCHBENCH_LIBIDN2_PREFIX) and',
  `FETCHBENCH_SOURCES=${sourcesTar}: it links fetchbench against your library instead of its own build`,
  'and builds the others from the tar.',
].join(' ');

const text = [
  `fetchbench ${version}: third-party notices`,
  '',
  wrap(
    `fetchbench itself is under the MIT licence (LICENSE). The fetchbench binary that these notices come with also holds the code listed below, each part under its own licence; the full licence texts are under licenses/. Built from commit ${commit}.`,
  ),
  '',
  ...components.map((component) => `${section(component)}\n`),
  'Rebuilding and relinking',
  wrap(rebuilding, '  '),
  '',
].join('\n');

mkdirSync(join(folder, 'licenses', 'common'), { recursive: true });
writeFileSync(join(folder, 'THIRD-PARTY-NOTICES'), text);
for (const component of components) {
  const target = join(folder, 'licenses', component.key);
  if (component.copyrightFile) {
    mkdirSync(target, { recursive: true });
    cpSync(component.copyrightFile, join(target, 'debian-copyright'));
  } else {
    cpSync(component.noticesFolder, target, { recursive: true });
  }
  for (const licenceText of component.licenseTexts) {
    cpSync(join('/usr/share/common-licenses', licenceText), join(folder, 'licenses', 'common', licenceText));
  }
}
