// Prints the environment a test preset of CMakePresets.json sets, one
// NAME=VALUE line each, its inherited presets' merged in and $env{NAME}
// resolved as CMake does (the preset's own value first, then the process's),
// so that a script runs a program as that preset runs its tests.
// Usage: node scripts/preset-environment.mjs TEST-PRESET
import { readFileSync } from 'node:fs';

const [name] = process.argv.slice(2);
const presets = JSON.parse(readFileSync(new URL('../CMakePresets.json', import.meta.url))).testPresets;

function environmentOf(presetName) {
  const preset = presets.find((candidate) => candidate.name === presetName);
  if (!preset) throw new Error(`no test preset ${JSON.stringify(presetName)} in CMakePresets.json`);
  const inherited = [preset.inherits ?? []].flat().reverse().map(environmentOf);
  return Object.assign({}, ...inherited, preset.environment ?? {});
}

const environment = environmentOf(name);
const resolve = (value) => value.replace(/\$env\{(\w+)\}/g, (_, key) => resolve(environment[key] ?? process.env[key] ?? ''));
for (const [key, value] of Object.entries(environment)) console.log(`${key}=${resolve(value)}`);
