// Assertions on the outcome of one run: the three-line summary of a
// successful run, or the "panic: " report of a failed one.
import assert from 'node:assert/strict';

// Duration text: "0s", a whole count of ns, up to 3 fraction digits of µs,
// up to 6 of ms, or h/m/s with up to 9 fraction digits of a second. No
// leading zeros, no trailing zeros in a fraction, minutes and seconds < 60.
const fraction = (digits) => `(?:\\.\\d{0,${digits - 1}}[1-9])?`;
const below60 = '(?:[0-9]|[1-5][0-9])';
const positive60 = '(?:[1-9]|[1-5][0-9])';
const durationPattern = '-?(?:0s'
  + `|[1-9]\\d{0,2}ns|[1-9]\\d{0,2}${fraction(3)}\u00b5s|[1-9]\\d{0,2}${fraction(6)}ms`
  + `|[1-9]\\d*h${below60}m${below60}${fraction(9)}s`
  + `|${positive60}m${below60}${fraction(9)}s`
  + `|${positive60}${fraction(9)}s)`;
const summaryPattern = new RegExp(`^Requests: 20\\nTotal: (${durationPattern})\\nAvg: (${durationPattern})\\n$`);

// Duration text back to a count of nanoseconds (BigInt).
export function parseDuration(text) {
  const units = { h: 3_600_000_000_000n, m: 60_000_000_000n, s: 1_000_000_000n, ms: 1_000_000n, '\u00b5s': 1_000n, ns: 1n };
  let total = 0n;
  for (const [, whole, frac = '', unit] of text.matchAll(/(\d+)(?:\.(\d+))?(h|ms|m|\u00b5s|ns|s)/g)) {
    const scale = units[unit];
    total += BigInt(whole) * scale + (frac ? BigInt(frac) * scale / 10n ** BigInt(frac.length) : 0n);
  }
  return text.startsWith('-') ? -total : total;
}

export function assertSummary(result) {
  assert.equal(result.stderr, '', 'a successful run writes nothing on stderr');
  assert.equal(result.status, 0, `exit status (signal ${result.signal})`);
  const match = summaryPattern.exec(result.stdout);
  assert.ok(match, `summary has the three lines with duration text: ${JSON.stringify(result.stdout)}`);
  const [, total, average] = match;
  assert.equal(parseDuration(average), parseDuration(total) / 20n, 'Avg is Total / 20 rounded toward zero');
}

// `firstLine` is the exact first line of stderr, or a RegExp it must match.
export function assertPanic(result, firstLine) {
  assert.equal(result.status, 2, `exit status (signal ${result.signal}); stderr: ${result.stderr}`);
  assert.equal(result.stdout, '', 'a failed run writes nothing on stdout');
  const lines = result.stderr.split('\n');
  if (firstLine instanceof RegExp) assert.match(lines[0], firstLine);
  else assert.equal(lines[0], firstLine);
  assert.equal(lines[1], '', 'an empty line follows the report');
}
