'use strict';

// The benchmark corpus: the same JavaScript values are given to every codec.
//
// Everything is generated from a seeded PRNG, so `build()` returns the very
// same values on every call, on every machine.  bench/make-fixtures.js writes
// these values out as Erlang terms once, and bench/run.js checks at start-up
// that the committed fixtures still decode to exactly these values.  If you
// change anything in this file, run `node bench/make-fixtures.js` again.
//
// Choice of numbers.  Every codec in the benchmark must decode its own bytes
// to the same JavaScript value, so the corpus only holds numbers that all of
// them represent alike:
//
//   * whole numbers within -(2^31-1) .. 2^31-1: an Erlang integer (tags 97 /
//     98), a MessagePack int, a JSON integer; all decode to a Number;
//   * whole numbers of magnitude 2^32 .. 2^53-1: the add-on writes such a
//     Number as a float (NEW_FLOAT_EXT), so the Erlang fixture holds them as
//     Erlang floats too (an Erlang integer that large would be a
//     SMALL_BIG_EXT, which decodes to a BigInt that JSON and MessagePack
//     cannot give back).  msgpackr writes them as float 64, @msgpack/msgpack
//     as int 64 / uint 64, which it decodes to a Number;
//   * fractional doubles, never NaN, +-Infinity or -0 (JSON cannot carry
//     them; -0 also becomes integer 0 in ETF).
//
// Whole numbers of magnitude 2^31 .. 2^32-1 are left out on purpose: the
// add-on writes them as SMALL_BIG_EXT and decodes that to a BigInt, so an
// encode/decode round trip would not give the Number back.  `checkValue`
// refuses them, so a later edit cannot slip one in.
//
// JS strings are Erlang binaries (UTF-8), objects are maps with binary keys,
// arrays are lists, null is the atom nil, true/false the atoms true/false.
// Object keys are never integer-like strings (JS would reorder them).

const WORKLOADS = [
  {
    name: 'hello',
    description: 'chat-gateway HELLO frame (~124 B of JSON)',
  },
  {
    name: 'message',
    description: 'chat-gateway message event: a message with its author and member (~568 B of JSON)',
  },
  {
    name: 'event',
    description: 'chat-gateway event: 20 guild members with nested users, ids as strings (~3.5 KB of JSON)',
  },
  {
    name: 'rows',
    description: '10,000 database rows, maps of 8 fields (3 ints, 2 strings, float, boolean, null)',
  },
  {
    name: 'ints',
    description: '100,000 integers: small, 32-bit, and whole numbers beyond 32 bits',
  },
  {
    name: 'floats',
    description: '100,000 doubles of mixed magnitude',
  },
  {
    name: 'string-ascii',
    description: 'one 1 MiB ASCII string',
  },
  {
    name: 'string-utf8',
    description: 'one 256 KiB (UTF-8 bytes) non-ASCII string: Latin, Greek, Cyrillic, CJK, emoji',
  },
  {
    name: 'short-strings',
    description: '10,000 short strings (1-32 chars, ~10% non-ASCII)',
  },
  {
    name: 'nested',
    description: '100 levels of nesting, maps and lists alternating (~1 KB)',
  },
];

// mulberry32: small, fast, good enough for test data.
function rng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)), // inclusive
    pick: (arr) => arr[Math.floor(next() * arr.length)],
    bool: (p = 0.5) => next() < p,
  };
}

const WORDS = (
  'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ' +
  'incididunt ut labore et dolore magna aliqua enim ad minim veniam quis nostrud ' +
  'exercitation ullamco laboris nisi aliquip ex ea commodo consequat duis aute irure ' +
  'in reprehenderit voluptate velit esse cillum fugiat nulla pariatur excepteur sint ' +
  'occaecat cupidatat non proident sunt culpa qui officia deserunt mollit anim id est ' +
  'laborum gateway guild member message channel voice presence session token shard'
).split(' ');

const NAMES = [
  'alice', 'bob', 'carol', 'dave', 'erin', 'frank', 'grace', 'heidi', 'ivan', 'judy',
  'mallory', 'niaj', 'olivia', 'peggy', 'rupert', 'sybil', 'trent', 'victor', 'walter', 'zoe',
];

const NON_ASCII_WORDS = [
  'café', 'naïve', 'über', 'smørrebrød', 'crème brûlée', 'ελληνικά', 'привет', 'мир',
  '日本語', '中文字符', '한국어', 'emoji 🎉', '🚀🌍', 'señor', 'Zürich', 'Ærøskøbing',
];

function snowflake(r) {
  // 18-19 digit ids, kept as strings (they exceed 2^53).
  const len = r.int(18, 19);
  let s = String(r.int(1, 9));
  while (s.length < len) s += String(r.int(0, 9));
  return s;
}

function hex(r, n) {
  let s = '';
  for (let i = 0; i < n; i++) s += '0123456789abcdef'[r.int(0, 15)];
  return s;
}

function isoDate(r) {
  const t = Date.UTC(2016, 0, 1) + Math.floor(r.next() * 9 * 365 * 86400) * 1000;
  return new Date(t).toISOString().replace('.000Z', 'Z');
}

function buildEvent() {
  const r = rng(0xe7e47);
  const members = [];
  for (let i = 0; i < 20; i++) {
    const name = r.pick(NAMES) + r.int(1, 999);
    members.push({
      user: {
        id: snowflake(r),
        username: name,
        avatar: r.bool(0.2) ? hex(r, 32) : null,
        bot: r.bool(0.1),
      },
      roles: r.bool(0.5) ? [snowflake(r)] : [],
      nick: r.bool(0.3) ? r.pick(NAMES) : null,
      joined_at: isoDate(r),
      flags: r.pick([0, 0, 0, 2, 8]),
    });
  }
  return {
    op: 0,
    s: 4821,
    t: 'GUILD_MEMBERS_CHUNK',
    d: {
      guild_id: snowflake(r),
      chunk_index: 2,
      chunk_count: 7,
      nonce: hex(r, 16),
      members,
      not_found: [],
    },
  };
}

function buildHello() {
  return {
    t: null,
    s: null,
    op: 10,
    d: {
      heartbeat_interval: 41250,
      _trace: ['["gateway-prd-us-east1-c-7x3k",{"micros":0.0}]'],
    },
  };
}

function buildMessage() {
  const r = rng(0x3e55a);
  const guild = snowflake(r);
  const user = snowflake(r);
  return {
    t: 'MESSAGE_CREATE',
    s: 17,
    op: 0,
    d: {
      type: 0,
      timestamp: isoDate(r),
      pinned: false,
      mentions: [],
      mention_roles: [],
      member: {
        roles: [snowflake(r)],
        nick: null,
        joined_at: isoDate(r),
        flags: 0,
      },
      id: snowflake(r),
      flags: 0,
      embeds: [],
      content: 'game tonight? 🎮',
      components: [],
      channel_id: snowflake(r),
      author: {
        username: r.pick(NAMES),
        public_flags: 0,
        id: user,
        global_name: r.pick(NAMES),
        discriminator: '0',
        avatar: hex(r, 32),
      },
      attachments: [],
      guild_id: guild,
    },
  };
}

// `count` rows (the workload has 10,000; bench/scaling.js asks for others).
function buildRows(count = 10000) {
  const r = rng(0x0dbb0);
  const rows = new Array(count);
  for (let i = 0; i < rows.length; i++) {
    const first = r.pick(NAMES);
    const last = r.pick(WORDS);
    rows[i] = {
      id: i + 1,
      account_id: r.int(1000, 2147483647),
      name: `${first} ${last}`,
      email: `${first}.${last}${r.int(1, 9999)}@example.com`,
      balance: r.int(-50000, 5000000) + r.int(1, 99) / 100, // never whole
      active: r.bool(0.8),
      deleted_at: null,
      created_at: r.int(1451606400, 1767225599), // unix seconds, 2016-2025
    };
  }
  return rows;
}

function buildInts() {
  const r = rng(0x1a75);
  const out = new Array(100000);
  for (let i = 0; i < out.length; i++) {
    const k = r.next();
    let v;
    if (k < 0.35) {
      v = r.int(0, 255); // SMALL_INTEGER_EXT, positive fixint / uint8
    } else if (k < 0.45) {
      v = r.int(-128, -1);
    } else if (k < 0.8) {
      // 32-bit: 256 .. 2^31-1 of either sign, spread over magnitudes
      const bits = r.int(9, 31);
      v = r.int(2 ** (bits - 1), 2 ** bits - 1);
      if (v < 256) v = 256;
      if (r.bool()) v = -v;
    } else {
      // beyond 32 bits: 2^32 .. 2^53-1 of either sign (a float in ETF)
      const bits = r.int(33, 53);
      v = 2 ** (bits - 1) + Math.floor(r.next() * 2 ** (bits - 1));
      if (v < 2 ** 32) v = 2 ** 32;
      if (r.bool()) v = -v;
    }
    out[i] = v;
  }
  return out;
}

function buildFloats() {
  const r = rng(0xf10a7);
  const out = new Array(100000);
  for (let i = 0; i < out.length; i++) {
    let v;
    const k = r.next();
    if (k < 0.3) {
      v = r.int(-100000, 100000) + r.int(1, 99) / 100; // prices, measurements
    } else {
      const e = r.int(-12, 12);
      v = (r.next() - 0.5) * 10 ** e;
    }
    if (Number.isInteger(v)) v += 0.5; // keep them all fractional
    out[i] = v;
  }
  return out;
}

function buildAsciiString() {
  const r = rng(0xa5c11);
  const target = 1024 * 1024;
  const parts = [];
  let len = 0;
  let sentence = 0;
  while (len < target) {
    let w = r.pick(WORDS);
    if (sentence === 0) w = w[0].toUpperCase() + w.slice(1);
    sentence++;
    let sep = ' ';
    if (sentence > r.int(6, 18)) {
      sep = r.pick(['. ', '. ', '! ', '? ', '.\n']);
      sentence = 0;
    } else if (r.bool(0.08)) {
      sep = ', ';
    }
    const piece = w + sep;
    parts.push(piece);
    len += piece.length;
  }
  return parts.join('').slice(0, target);
}

function buildUtf8String() {
  const r = rng(0x07f8);
  const target = 256 * 1024; // UTF-8 bytes
  const ranges = [
    [0x00c0, 0x00ff], // Latin-1 letters: 2 bytes
    [0x0391, 0x03c9], // Greek: 2 bytes
    [0x0410, 0x044f], // Cyrillic: 2 bytes
    [0x4e00, 0x9fa5], // CJK: 3 bytes
    [0x3041, 0x3096], // Hiragana: 3 bytes
    [0x1f300, 0x1f5ff], // pictographs: 4 bytes (a surrogate pair in JS)
  ];
  const parts = [];
  let bytes = 0;
  const utf8Len = (cp) => (cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4);
  while (bytes < target) {
    let cp;
    if (r.bool(0.15)) {
      cp = 0x20; // space
    } else {
      const [lo, hi] = r.pick(ranges);
      cp = r.int(lo, hi);
    }
    const n = utf8Len(cp);
    if (bytes + n > target) {
      cp = 0x2e; // pad with '.' to hit the byte count exactly
    }
    parts.push(String.fromCodePoint(cp));
    bytes += utf8Len(cp);
  }
  return parts.join('');
}

function buildShortStrings() {
  const r = rng(0x5405);
  const out = new Array(10000);
  for (let i = 0; i < out.length; i++) {
    let s;
    if (r.bool(0.1)) {
      s = r.pick(NON_ASCII_WORDS);
    } else {
      s = r.pick(WORDS);
      while (s.length < 32 && r.bool(0.45)) s += r.pick(['_', '-', ' ', '.']) + r.pick(WORDS);
      if (r.bool(0.2)) s += String(r.int(0, 9999));
    }
    out[i] = s.slice(0, 32);
  }
  return out;
}

function buildNested() {
  // Level 0 is a map, level 1 a list, ... level 99 a list: 100 levels of
  // containers.  The innermost list is empty, so no value lies deeper than
  // 100: @msgpack/msgpack's encoder refuses any value (scalars included)
  // deeper than its default maxDepth of 100, counting the top value as 1.
  let v = [];
  for (let level = 98; level >= 0; level--) {
    v = level % 2 === 0 ? { level, next: v } : [level, v];
  }
  return v;
}

const BUILDERS = {
  hello: buildHello,
  message: buildMessage,
  event: buildEvent,
  rows: buildRows,
  ints: buildInts,
  floats: buildFloats,
  'string-ascii': buildAsciiString,
  'string-utf8': buildUtf8String,
  'short-strings': buildShortStrings,
  nested: buildNested,
};

// Refuses values the codecs would not all give back alike (see the top).
function checkValue(v, path = '$') {
  if (v === null || typeof v === 'boolean') return;
  if (typeof v === 'number') {
    if (!Number.isFinite(v) || Object.is(v, -0)) throw new Error(`${path}: ${v} is not portable`);
    if (Number.isInteger(v)) {
      const a = Math.abs(v);
      if (a > 2147483647 && a < 4294967296) {
        throw new Error(`${path}: ${v} lies in 2^31..2^32-1 (decodes as BigInt from ETF)`);
      }
      if (a > Number.MAX_SAFE_INTEGER) throw new Error(`${path}: ${v} is not a safe integer`);
    }
    return;
  }
  if (typeof v === 'string') {
    if (/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(v)) {
      throw new Error(`${path}: lone surrogate`);
    }
    return;
  }
  if (Array.isArray(v)) {
    for (let i = 0; i < v.length; i++) checkValue(v[i], `${path}[${i}]`);
    return;
  }
  if (typeof v === 'object' && Object.getPrototypeOf(v) === Object.prototype) {
    for (const k of Object.keys(v)) {
      if (/^(0|[1-9][0-9]*)$/.test(k)) throw new Error(`${path}: integer-like key ${k}`);
      checkValue(v[k], `${path}.${k}`);
    }
    return;
  }
  throw new Error(`${path}: unsupported ${typeof v}`);
}

// Returns [{ name, description, value }] for the named workloads (all if
// `names` is empty).
function build(names) {
  const wanted = names && names.length ? names : WORKLOADS.map((w) => w.name);
  for (const n of wanted) {
    if (!BUILDERS[n]) {
      throw new Error(`unknown workload "${n}" (have: ${WORKLOADS.map((w) => w.name).join(', ')})`);
    }
  }
  return WORKLOADS.filter((w) => wanted.includes(w.name)).map((w) => {
    const value = BUILDERS[w.name]();
    checkValue(value);
    return { ...w, value };
  });
}

module.exports = { WORKLOADS, build, buildRows };
