'use strict';

// packetDecoder and packetEncoder: {packet, N} framing over Node.js streams.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { once } = require('node:events');
const { pipeline } = require('node:stream/promises');
const { Readable } = require('node:stream');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { encode, decode } = require('etf-napi');
const { decodeAll, packetDecoder, packetEncoder, FrameError } = require('etf-napi/packet');
const { errorInfo } = require('etf-napi/errors');
const { startPeer } = require('./helpers/erlang-peer');
const { TermEnd, NEED_MORE, UNKNOWN } = require('../lib/term-end.js');

// Where the scan of term-end.js says a term ends, fed its bytes one more at
// a time: NEED_MORE until its length is known, then that length.
function scannedLength(bytes) {
  const scan = new TermEnd();
  let found = NEED_MORE;
  for (let held = 0; held <= bytes.length && found === NEED_MORE; held++) found = scan.scan(bytes, 0, held);
  return found;
}

function frame(packet, bytes) {
  const header = Buffer.alloc(packet);
  header.writeUIntBE(bytes.length, 0, packet);
  return Buffer.concat([header, Buffer.from(bytes)]);
}

// Writes the inputs to a stream, ends it, and gives what came out.
async function runStream(stream, inputs) {
  const out = [];
  stream.on('data', (x) => out.push(x));
  for (const input of inputs) stream.write(input);
  stream.end();
  await once(stream, 'end');
  return out;
}

// The terms a new decoder gives for the chunks.
const decodeChunks = (chunks, options) => runStream(packetDecoder(options), chunks);

// FrameErrors compared by code and index only.
function summary(out) {
  return out.map((x) => (x instanceof FrameError ? { code: x.code, index: x.index } : x));
}

const TERMS = [{ name: 'Ada' }, [1, 2, 3], 'x'.repeat(300), 42];

describe('packetDecoder', () => {
  for (const packet of [1, 2, 4]) {
    it(`{packet, ${packet}}: the terms come out whatever the chunks, split at every byte`, async () => {
      const terms = packet === 1 ? TERMS.slice(0, 2).concat([7]) : TERMS;
      const bytes = Buffer.concat(terms.map((t) => frame(packet, encode(t))));
      for (let cut = 0; cut <= bytes.length; cut++) {
        assert.deepStrictEqual(await decodeChunks([bytes.subarray(0, cut), bytes.subarray(cut)], { packet }), terms);
      }
      const bytewise = Array.from(bytes, (b) => Buffer.from([b]));
      assert.deepStrictEqual(await decodeChunks(bytewise, { packet }), terms);
    });
  }

  it('reports frames that do not decode in their place and reads the frames after them', async () => {
    const good = frame(4, encode([1]));
    const cut = encode({ a: 1 }).subarray(0, 5);
    const out = await decodeChunks([good, frame(4, cut), frame(4, [131, 200]), frame(4, []), good]);
    assert.deepStrictEqual(summary(out), [
      [1],
      { code: 'ETF_FRAME_UNDECODABLE', index: 1 },
      { code: 'ETF_FRAME_UNDECODABLE', index: 2 },
      { code: 'ETF_FRAME_UNDECODABLE', index: 3 },
      [1],
    ]);
    assert.equal(out[1].message, 'Frame 1 does not decode: BufferSizeMismatch');
    assert.equal(out[1].cause.message, 'BufferSizeMismatch');
    assert.deepStrictEqual(out[1].frame, cut);
    assert.equal(out[2].cause.message, 'Unknown tag');
    assert.equal(out[3].cause.message, 'Buffer is empty');
  });

  it('skips a frame larger than maxFrame without holding it, and reads on', async () => {
    const big = frame(4, encode('y'.repeat(1000)));
    const next = frame(4, encode(5));
    const out = await decodeChunks([big.subarray(0, 10), big.subarray(10, 600), Buffer.concat([big.subarray(600), next])], {
      maxFrame: 100,
    });
    assert.deepStrictEqual(summary(out), [{ code: 'ETF_FRAME_TOO_LARGE', index: 0 }, 5]);
    assert.equal(out[0].size, big.length - 4);
  });

  it('reports input that ends inside a frame or a length prefix', async () => {
    const whole = frame(4, encode([1, 2]));
    for (const [input, codes, message] of [
      [whole.subarray(0, 9), [], 'the frame 1 ended after 5 of 11 bytes'],
      [whole.subarray(0, 2), [], 'the length prefix of frame 1 ended after 2 of 4 bytes'],
      [frame(4, encode('z'.repeat(50))).subarray(0, 30), ['ETF_FRAME_TOO_LARGE'], 'the frame 1 (too large) ended 30 bytes short'],
    ]) {
      const out = await decodeChunks([whole, input], { maxFrame: 40 });
      assert.deepStrictEqual(out[0], [1, 2]);
      assert.deepStrictEqual(summary(out.slice(1)), [...codes, 'ETF_FRAME_TRUNCATED'].map((code) => ({ code, index: 1 })));
      assert.equal(out.at(-1).message, `The input ended inside a frame: ${message}`);
    }
  });

  it('gives the atom nil as undefined, since null would end the stream', async () => {
    const out = await decodeChunks([frame(4, encode(null)), frame(4, encode([null]))]);
    assert.deepStrictEqual(out, [undefined, [null]]);
  });

  it('passes decode options on', async () => {
    const out = await decodeChunks([frame(2, encode(2n ** 70n))], { packet: 2, bigintsAsStrings: true });
    assert.deepStrictEqual(out, [String(2n ** 70n)]);
  });

  it('bounds inflation by maxFrame and big integers to 64 KiB unless told otherwise', async () => {
    const packed = encode('x'.repeat(1000), { compress: true }); // 30 bytes inflating to 1,005
    const big = encode(2n ** (8n * 65536n)); // 65,537 magnitude bytes
    const out = await decodeChunks([frame(4, packed), frame(4, big)]);
    assert.deepStrictEqual(out[0], 'x'.repeat(1000));
    assert.equal(out[1].cause.message, 'A big integer of 65537 bytes is more than maxBigIntBytes (65536)');
    const small = await decodeChunks([frame(4, packed)], { maxFrame: 1004 });
    assert.equal(small[0].cause.message, 'The compressed term inflates to 1005 bytes, more than maxInflated (1004)');
    const set = await decodeChunks([frame(4, packed), frame(4, big)], { maxFrame: 70000, maxInflated: 2000, maxBigIntBytes: Infinity });
    assert.deepStrictEqual(set, ['x'.repeat(1000), 2n ** (8n * 65536n)]);
  });

  // Fed one byte at a time, a 4 MiB frame must cost memory of the order of
  // the frame, not an object per byte: the child's heap of 32 MiB would not
  // hold those.
  it('holds a frame fed a byte at a time in memory of the order of the frame', () => {
    const script = `
      const { encode } = require(${JSON.stringify(path.join(__dirname, '..'))});
      const { packetDecoder } = require('etf-napi/packet');
      const term = encode(Buffer.alloc(4 * 2 ** 20, 7));
      const framed = Buffer.alloc(4 + term.length);
      framed.writeUInt32BE(term.length);
      term.copy(framed, 4);
      const decoder = packetDecoder({ binaries: 'buffer' });
      const out = [];
      decoder.on('data', (x) => out.push(x.length));
      for (let i = 0; i < framed.length; i++) decoder.write(framed.subarray(i, i + 1));
      decoder.end(() => console.log(JSON.stringify(out)));
    `;
    const stdout = execFileSync(process.execPath, ['--max-old-space-size=32', '-e', script], {
      encoding: 'utf8',
      cwd: path.join(__dirname, '..'),
    });
    assert.deepStrictEqual(JSON.parse(stdout), [4 * 2 ** 20]);
  });
});

// Everything a new encoder writes for the values, as one buffer.
const encodeValues = async (values, options) =>
  Buffer.concat(await runStream(packetEncoder(options), values));

describe('packetEncoder', () => {
  it('frames each value as encode writes it, compressed on request', async () => {
    for (const packet of [1, 2, 4]) {
      for (const compress of [false, true]) {
        const values = [{ a: 1 }, 'text', undefined];
        const expected = Buffer.concat(values.map((v) => frame(packet, encode(v, { compress }))));
        assert.deepStrictEqual(await encodeValues(values, { packet, compress }), expected);
      }
    }
  });

  it('writes values as deep as the decoder reads them, unless maxDepth says otherwise', async () => {
    let deep = 1;
    for (let i = 0; i < 1000; i++) deep = [deep];
    for (const options of [{}, { maxDepth: undefined }, { maxDepth: 1000 }]) {
      assert.deepStrictEqual(await encodeValues([deep], options), frame(4, encode(deep, { maxDepth: 1000 })));
    }
    const shallow = packetEncoder({ maxDepth: 2 });
    shallow.resume();
    const failed = once(shallow, 'error');
    shallow.write([[[1]]]);
    assert.equal((await failed)[0].message, 'Reached nesting limit');
  });

  it("passes encode's other options on: deterministic, minorVersion, atomKeys, safeIntegers", async () => {
    const options = { deterministic: true, minorVersion: 0, atomKeys: true, compressionLevel: 9, maxDepth: 3, safeIntegers: true };
    const values = [{ b: 1.5, a: [1, 2], at: 1767484800000 }, 'x'.repeat(200)];
    const expected = Buffer.concat(values.map((v) => frame(4, encode(v, options))));
    assert.deepStrictEqual(await encodeValues(values, { packet: 4, ...options }), expected);
    assert.throws(() => packetEncoder({ minorVersion: 5 }), { message: 'The minorVersion option must be 0, 1 or 2' });
  });

  it('fails the write of a value too large for the packet size, or that encode refuses', async () => {
    for (const [options, value, message] of [
      [{ packet: 1 }, 'x'.repeat(300), 'A term of 306 bytes does not fit {packet, 1} (at most 255 bytes)'],
      [{ packet: 2 }, 'x'.repeat(70000), 'A term of 70006 bytes does not fit {packet, 2} (at most 65535 bytes)'],
      [{}, [Symbol('s')], 'Symbols are not supported'],
    ]) {
      const encoder = packetEncoder(options);
      encoder.resume();
      const failed = once(encoder, 'error');
      const written = new Promise((resolve) => encoder.write(value, resolve));
      assert.equal((await written).message, message);
      assert.equal((await failed)[0].message, message);
    }
  });

  it('makes what the decoder reads back', async () => {
    const values = [[1, 2], { nested: { list: ['a'] } }, 3.5, -1];
    const out = [];
    await pipeline(Readable.from(values), packetEncoder({ packet: 2, compress: true }), packetDecoder({ packet: 2 }), async (terms) => {
      for await (const t of terms) out.push(t);
    });
    assert.deepStrictEqual(out, values);
  });
});

// Terms as Erlang writes them, one after another: every kind of tag the
// end of a term is found from, a compressed term and one of minor version 0
// among them.
const ERLANG_TERMS = `[
  1, -5, 300, 3000000000, -(1 bsl 70), 1 bsl 2100, 1.5,
  ok, 'Quoted atom', list_to_atom(lists:duplicate(255, $a)), list_to_atom(lists:duplicate(100, 26085)),
  "abc", [], [1, [2, {}]], [a | b],
  <<"bin">>, <<1, 2, 3:4>>, {tuple, 1}, list_to_tuple(lists:seq(1, 300)),
  #{a => 1, [x] => #{}}, maps:from_list([{I, I} || I <- lists:seq(1, 40)]),
  self(), make_ref(), hd(erlang:ports()), fun lists:map/2, fun(X) -> X end,
  lists:duplicate(200, <<"y">>)
]`;
const CONCATENATED = `<< <<(term_to_binary(T))/binary>> || T <- ${ERLANG_TERMS} >>`;
const EXTRA = "<<(term_to_binary(lists:duplicate(500, x), [compressed]))/binary, (term_to_binary({1.0, x}, [{minor_version, 0}]))/binary>>";

describe('terms one after another, as Erlang writes them', () => {
  const EXACT = { terms: true, binaries: 'buffer' };
  let erl;
  let bytes; // the concatenated terms
  let expected; // each decoded alone, as Erlang wrote it
  before(async () => {
    erl = startPeer();
    const one = await erl.bytes(`<<(${CONCATENATED})/binary, (${EXTRA})/binary>>`);
    bytes = one;
    const each = JSON.parse((await erl.bytes(`list_to_binary(io_lib:format("~w", [[byte_size(term_to_binary(T)) || T <- ${ERLANG_TERMS}]]))`)).toString());
    const sizes = [...each];
    expected = [];
    let at = 0;
    for (const size of sizes) {
      expected.push(decode(bytes.subarray(at, at + size), EXACT));
      at += size;
    }
    for (const value of decodeAll(bytes.subarray(at), EXACT)) expected.push(value);
    assert.equal(expected.length, sizes.length + 2);
  });
  after(() => erl.stop());

  it('the end of each term is found from its tags and lengths, but a compressed one', () => {
    for (let at = 0; at < bytes.length;) {
      const { used } = decode(bytes.subarray(at), { ...EXACT, used: true });
      const term = bytes.subarray(at, at + used);
      assert.equal(scannedLength(term), term[1] === 80 ? UNKNOWN : used, `the term at ${at}`);
      at += used;
    }
  });

  it('decodeAll gives each term, as decode of its bytes alone does', () => {
    assert.deepStrictEqual([...decodeAll(bytes, EXACT)], expected);
    assert.deepStrictEqual([...decodeAll(new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength), EXACT)], expected);
    assert.deepStrictEqual([...decodeAll(Buffer.alloc(0))], []);
  });

  it('packetDecoder({ packet: 0 }) gives them whatever the chunks, split at every byte', async () => {
    const nil = expected.map((x) => (x === null ? undefined : x));
    for (const size of [1, 2, 3, 7, 64, 4096, bytes.length]) {
      const chunks = [];
      for (let at = 0; at < bytes.length; at += size) chunks.push(bytes.subarray(at, at + size));
      assert.deepStrictEqual(await decodeChunks(chunks, { packet: 0, ...EXACT }), nil, `chunks of ${size}`);
    }
    // Two chunks, cut at every byte of the first 400.
    for (let cut = 0; cut < 400; cut++) {
      const out = await decodeChunks([bytes.subarray(0, cut), bytes.subarray(cut)], { packet: 0, ...EXACT });
      assert.deepStrictEqual(out, nil, `cut at ${cut}`);
    }
  });
});

it('packet 0: the identifiers of older nodes, whole by their lengths', async () => {
  const node = [100, 0, 3, ...Buffer.from('a@b')]; // ATOM_EXT 'a@b'
  const u32 = (n) => [n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
  const forms = [
    [131, 103, ...node, ...u32(1), ...u32(2), 3], // PID_EXT
    [131, 102, ...node, ...u32(7), 1], // PORT_EXT
    [131, 101, ...node, ...u32(9), 2], // REFERENCE_EXT
    [131, 114, 0, 2, ...node, 1, ...u32(5), ...u32(6)], // NEW_REFERENCE_EXT
    [131, 120, ...node, ...u32(0), ...u32(2 ** 31), ...u32(4)], // V4_PORT_EXT
    [131, 104, 2, 103, ...node, ...u32(1), ...u32(2), 3, 106], // inside a tuple
  ].map((bytes) => Buffer.from(bytes));
  const options = { packet: 0, terms: true };
  const expected = forms.map((bytes) => decode(bytes, { terms: true }));
  const all = Buffer.concat(forms);
  for (const bytes of forms) assert.equal(scannedLength(bytes), bytes.length);
  assert.deepStrictEqual(await decodeChunks(Array.from(all, (b) => Buffer.from([b])), options), expected);
  assert.deepStrictEqual(await decodeChunks([all], options), expected);
});

describe('terms one after another that do not all decode', () => {
  const good = encode([1, 'a']);
  // [1 | 2]: whole by its lengths, but plain decode refuses an improper list.
  const improper = Buffer.from([131, 108, 0, 0, 0, 1, 97, 1, 97, 2]);
  const noTag = Buffer.from([131, 200, 1, 2]);

  it('decodeAll throws a FrameError at the first term that does not decode, after the terms before it', () => {
    const seen = [];
    assert.throws(
      () => {
        for (const term of decodeAll(Buffer.concat([good, good, noTag]))) seen.push(term);
      },
      (err) => err instanceof FrameError && err.code === 'ETF_FRAME_UNDECODABLE' && err.index === 2 &&
        err.offset === 2 * good.length && err.message === `Term 2 (at byte ${2 * good.length}) does not decode: Unknown tag` &&
        err.cause.message === 'Unknown tag' &&
        // errorInfo's record holds the same code and offset.
        errorInfo(err).code === err.code && errorInfo(err).offset === err.offset,
    );
    assert.deepStrictEqual(seen, [[1, 'a'], [1, 'a']]);
    // A term cut short, at the end.
    assert.throws(() => [...decodeAll(Buffer.concat([good, good.subarray(0, 4)]))], { code: 'ETF_FRAME_UNDECODABLE', message: 'Term 1 (at byte 15) does not decode: BufferSizeMismatch' });
  });

  it('decodeAll checks its options and input at once', () => {
    assert.throws(() => decodeAll(good, { terms: 'yes' }), { message: 'boolean_expected' });
    assert.throws(() => decodeAll('text'), { message: 'invalid_arg' });
    assert.throws(() => decodeAll(good, 7), { message: 'decodeAll options must be an object' });
  });

  it('packet 0: a whole term that does not decode is reported and the next read; after bytes of no term nothing is', async () => {
    const out = await decodeChunks([Buffer.concat([good, improper, good, noTag, good])], { packet: 0 });
    assert.deepStrictEqual(summary(out), [[1, 'a'], { code: 'ETF_FRAME_UNDECODABLE', index: 1 }, [1, 'a'], { code: 'ETF_FRAME_UNDECODABLE', index: 3 }]);
    assert.equal(out[1].cause.message, 'Invalid tail');
    assert.equal(out[3].message, 'Term 3 does not decode: Unknown tag; the bytes after it are not read');
    assert.deepStrictEqual([out[3].offset, out[3].frame], [2 * good.length + improper.length, Buffer.concat([noTag, good])]);
  });

  it('packet 0: a term longer than maxFrame ends the stream; one cut short at the end is reported', async () => {
    const long = encode('z'.repeat(1000));
    const packed = encode('z'.repeat(1000), { compress: true });
    // Bytes that do not compress: a zlib stream longer than the term.
    const noise = encode(Buffer.from(Array.from({ length: 300 }, (_, i) => (i * 7919) % 251)), { compress: true });
    for (const [chunks, code, options] of [
      [[good, long.subarray(0, 6)], 'ETF_FRAME_TOO_LARGE'], // the length alone says so
      [[good, Buffer.from(encode(Array(200).fill(1)))], 'ETF_FRAME_TOO_LARGE'],
      [[good, noise.subarray(0, 20), noise.subarray(20, 120)], 'ETF_FRAME_TOO_LARGE', { maxInflated: 1000 }],
      [[good, packed], 'ETF_FRAME_UNDECODABLE'], // inflates to more than maxInflated, which is maxFrame
      [[good, packed.subarray(0, 20)], 'ETF_FRAME_TRUNCATED', { maxInflated: 2000 }],
      [[good, good.subarray(0, 3)], 'ETF_FRAME_TRUNCATED'],
      [[good, Buffer.from([131, 80, 0, 0, 0, 9, 1, 2, 3, 4, 5, 6])], 'ETF_FRAME_UNDECODABLE'], // a broken zlib stream
    ]) {
      const out = await decodeChunks(chunks, { packet: 0, maxFrame: 100, ...options });
      assert.deepStrictEqual(summary(out), [[1, 'a'], { code, index: 1 }], `${code} ${out[1].message}`);
    }
    // Nothing after a term too long is read.
    const out = await decodeChunks([good, long, good], { packet: 0, maxFrame: 100 });
    assert.deepStrictEqual(summary(out), [[1, 'a'], { code: 'ETF_FRAME_TOO_LARGE', index: 1 }]);
    assert.equal(out[1].message, 'Term 1 is more than maxFrame (100) bytes long');
  });
});

it('refuses bad options with clear errors', () => {
  for (const [make, options, message] of [
    [packetDecoder, { packet: 3 }, 'packet must be 0 (none), 1, 2 or 4 (the bytes of the length prefix), not 3'],
    [packetEncoder, { packet: 0 }, 'packet must be 1, 2 or 4 (the bytes of the length prefix), not 0'],
    [packetEncoder, { packet: '4' }, 'packet must be 1, 2 or 4 (the bytes of the length prefix), not 4'],
    [packetDecoder, { maxFrame: -1 }, 'maxFrame must be a whole number of bytes, not -1'],
    [packetDecoder, { maxFrame: 1.5 }, 'maxFrame must be a whole number of bytes, not 1.5'],
    [packetDecoder, 'fast', 'packetDecoder options must be an object'],
    [packetEncoder, null, 'packetEncoder options must be an object'],
    [packetDecoder, { bigintsAsStrings: 'yes' }, 'boolean_expected'],
    [packetEncoder, { compress: 'yes' }, 'boolean_expected'],
  ]) {
    assert.throws(() => make(options), { message });
  }
});
