// Writes the older release's data file (zibu.dat): entries of a type byte,
// an LEB128 key length and key, an LEB128 value length and value.
function leb128(n) {
  const out = [];
  let v = n >>> 0;
  do {
    let b = v & 0x7f;
    v >>>= 7;
    if (v) b |= 0x80;
    out.push(b);
  } while (v);
  return out;
}

// entries: [key, value]: an integer value is written as type 1, a string as 0.
export function legacyFile(entries) {
  const bytes = [];
  for (const [key, value] of entries) {
    const k = [...Buffer.from(key, 'utf8')];
    const v = typeof value === 'number' ? leb128(value) : [...Buffer.from(value, 'utf8')];
    bytes.push(typeof value === 'number' ? 1 : 0, ...leb128(k.length), ...k, ...leb128(v.length), ...v);
  }
  return Buffer.from(bytes);
}
