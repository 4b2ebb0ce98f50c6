'use strict';

// packetDecoder and packetEncoder: {packet, N} framing over Node.js streams.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { once } = require('node:events');
const { pipeline } = require('node:stream/promises');
const { Readable } = require('node:stream');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { encode } = require('etf-napi');
const { packetDecoder, packetEncoder, FrameError } = require('etf-napi/packet');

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

  it("passes encode's other options on: deterministic, minorVersion, atomKeys", async () => {
    const options = { deterministic: true, minorVersion: 0, atomKeys: true, compressionLevel: 9, maxDepth: 3 };
    const values = [{ b: 1.5, a: [1, 2] }, 'x'.repeat(200)];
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

it('refuses bad options with clear errors', () => {
  for (const [make, options, message] of [
    [packetDecoder, { packet: 3 }, 'packet must be 1, 2 or 4 (the bytes of the length prefix), not 3'],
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
