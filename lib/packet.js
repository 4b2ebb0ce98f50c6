'use strict';

// The `etf-napi/packet` entry point: Node.js streams for terms framed as
// Erlang frames them on ports and sockets opened with {packet, N}: each term
// is a big-endian length of N bytes (1, 2 or 4), then that many bytes of
// term_to_binary. With {packet, 0} there is no length: the terms follow one
// another, each ending where its own tags and lengths say (as in a file of
// concatenated terms).
//
// packetDecoder turns such a byte stream into decoded terms; packetEncoder
// turns values into such a byte stream. A frame that does not decode does
// not end the decoder: it comes out, in its place among the terms, as a
// FrameError, and the frames after it are read as usual (without lengths,
// only while the place of the next term can still be told).
//
// decodeAll reads the terms of one buffer of concatenated terms, as
// binary_to_term(Bytes, [used]) in a loop.

const { Transform } = require('node:stream');
const zlib = require('node:zlib');
const { decode, encode } = require('./binding.js');
const { withCode } = require('./error-code.js');
const { errorInfo } = require('./errors.js');
const { TermEnd, NEED_MORE, UNKNOWN } = require('./term-end.js');
const TAG = require('../src/format/protocol.js').constants.tag;

// The smallest term, [], which decode's options are tried on before any
// input comes.
const EMPTY_LIST = Buffer.from([TAG.VERSION, TAG.NIL]);

const DEFAULT_MAX_FRAME = 64 * 1024 * 1024;
// 64 KiB of magnitude: about 157,000 decimal digits, some 60 ms as text.
const DEFAULT_MAX_BIG_INT_BYTES = 64 * 1024;

// The largest frame each length prefix can announce.
const LARGEST = { 1: 0xff, 2: 0xffff, 4: 0xffffffff };

// A frame that could not be made into a term, with `code`:
//   'ETF_FRAME_UNDECODABLE'  the bytes are no term; `cause` is decode's
//                            error, `frame` a copy of the bytes
//   'ETF_FRAME_TOO_LARGE'    the length announced exceeds maxFrame; the
//                            frame's bytes are skipped, not buffered
//   'ETF_FRAME_TRUNCATED'    the input ended inside a frame; `frame` holds
//                            the bytes that came
// `offset` is where the frame starts among the bytes read (after its length
// prefix, when there is one).
const noteError = require('./binding.js').errors.note;

class FrameError extends Error {
  constructor(message, code, details) {
    super(message, details.cause === undefined ? undefined : { cause: details.cause });
    this.name = 'FrameError';
    this.code = code;
    this.index = details.index;
    this.offset = details.offset;
    this.size = details.size;
    this.frame = details.frame;
    noteError(this, code, details.offset);
  }
}

function checkPacket(packet, unframed) {
  if (packet !== 1 && packet !== 2 && packet !== 4 && !(packet === 0 && unframed === UNFRAMED)) {
    const allowed = unframed === UNFRAMED ? '0 (none), 1, 2 or 4' : '1, 2 or 4';
    throw withCode(new TypeError(`packet must be ${allowed} (the bytes of the length prefix), not ${String(packet)}`), 'ERR_ETF_INVALID_OPTION', 'packet');
  }
}

// Whether packet 0, terms with no length before them, is allowed: the
// decoder reads such a stream; the encoder writes none (encode's terms,
// written one after another, are one).
const UNFRAMED = 1;
const FRAMED_ONLY = 0;

// A whole frame, or a whole term of a stream without lengths, as
// `stream.push` takes it: null would end the stream, so the atom nil comes
// out as undefined, which encode writes as nil again.
const pushable = (term) => (term === null ? undefined : term);

function checkOptions(options, name) {
  if (options === undefined) return {};
  if (typeof options !== 'object' || options === null) {
    throw withCode(new TypeError(`${name} options must be an object`), 'ERR_ETF_INVALID_OPTION');
  }
  return options;
}

// Reading side: a length prefix, then the frame, then the next prefix.
const AT_PREFIX = -1;
const EMPTY = Buffer.alloc(0);
// The first buffer for the held bytes of a frame that comes in pieces.
const FIRST_HOLD = 4096;

class PacketDecoder extends Transform {
  constructor(options) {
    const { packet = 4, maxFrame = DEFAULT_MAX_FRAME, ...decodeOptions } = checkOptions(options, 'packetDecoder');
    checkPacket(packet, UNFRAMED);
    if (!Number.isSafeInteger(maxFrame) || maxFrame < 0) {
      throw withCode(new TypeError(`maxFrame must be a whole number of bytes, not ${String(maxFrame)}`), 'ERR_ETF_INVALID_OPTION', 'maxFrame');
    }
    // A frame costs memory and time bounded by its size: a compressed term
    // may inflate to no more than a frame may hold, and a big integer is
    // bounded too (its decimal text, with bigintsAsStrings, takes time that
    // grows faster than its length).
    if (decodeOptions.maxInflated === undefined) decodeOptions.maxInflated = maxFrame;
    if (decodeOptions.maxBigIntBytes === undefined) {
      decodeOptions.maxBigIntBytes = Math.min(maxFrame, DEFAULT_MAX_BIG_INT_BYTES);
    }
    // Options decode refuses are refused here, before any frame arrives.
    decode(EMPTY_LIST, decodeOptions);
    super({ readableObjectMode: true });
    this.packet = packet;
    this.maxFrame = maxFrame;
    this.decodeOptions = decodeOptions;
    this.size = AT_PREFIX; // the length of the frame being read
    // The bytes of a prefix or frame not yet whole, copied into one buffer
    // that grows as they come: `heldBytes` of `held` are filled.
    this.held = EMPTY;
    this.heldBytes = 0;
    this.skipping = 0; // bytes of a frame too large, still to be dropped
    this.frames = 0; // frames seen, for FrameError's index
    this.consumed = 0; // bytes of the stream before the frame being read
    // Without lengths: where the term being read ends, and whether the rest
    // of the stream is being dropped (after a term whose end cannot be told).
    this.termEnd = packet === 0 ? new TermEnd() : null;
    this.dropping = false;
  }

  _transform(chunk, _encoding, callback) {
    if (this.termEnd !== null) {
      this.unframed(chunk);
      callback();
      return;
    }
    let at = 0;
    while (at < chunk.length) {
      if (this.skipping > 0) {
        const n = Math.min(this.skipping, chunk.length - at);
        this.skipping -= n;
        at += n;
        continue;
      }
      const want = (this.size === AT_PREFIX ? this.packet : this.size) - this.heldBytes;
      const take = Math.min(want, chunk.length - at);
      let whole;
      if (this.heldBytes === 0 && take === want) {
        whole = chunk.subarray(at, at + take);
      } else {
        // Copied: the writer may reuse its buffer once the write is done.
        this.hold(chunk.subarray(at, at + take), this.heldBytes + want);
        if (take < want) break;
        whole = this.held.subarray(0, this.heldBytes);
        this.held = EMPTY;
        this.heldBytes = 0;
      }
      at += take;
      if (this.size === AT_PREFIX) this.prefix(whole);
      else this.frame(whole);
    }
    callback();
  }

  // Appends bytes to the held ones, which will be `whole` bytes once all
  // have come. The buffer at least doubles when it grows, so a frame fed a
  // byte at a time costs one copy of its bytes, about twice over, and not an
  // object per chunk; it starts small so that a prefix alone (four bytes
  // announcing maxFrame) does not reserve the whole frame.
  hold(bytes, whole) {
    const needed = this.heldBytes + bytes.length;
    if (needed > this.held.length) {
      const grown = Math.min(whole, Math.max(needed, 2 * this.held.length, FIRST_HOLD));
      const larger = Buffer.allocUnsafeSlow(grown);
      this.held.copy(larger, 0, 0, this.heldBytes);
      this.held = larger;
    }
    bytes.copy(this.held, this.heldBytes);
    this.heldBytes = needed;
  }

  prefix(bytes) {
    this.consumed += this.packet;
    const size = bytes.readUIntBE(0, this.packet);
    if (size > this.maxFrame) {
      const index = this.frames++;
      this.push(
        new FrameError(`Frame ${index} announces ${size} bytes, more than maxFrame (${this.maxFrame})`, 'ETF_FRAME_TOO_LARGE', {
          index,
          offset: this.consumed,
          size,
        }),
      );
      this.consumed += size;
      this.skipping = size;
    } else if (size === 0) {
      this.frame(bytes.subarray(0, 0));
    } else {
      this.size = size;
    }
  }

  frame(bytes) {
    this.size = AT_PREFIX;
    const index = this.frames++;
    const offset = this.consumed;
    this.consumed += bytes.length;
    let term;
    try {
      term = decode(bytes, this.decodeOptions);
    } catch (err) {
      this.push(
        new FrameError(`Frame ${index} does not decode: ${err.message}`, 'ETF_FRAME_UNDECODABLE', {
          cause: err,
          index,
          offset,
          size: bytes.length,
          frame: Buffer.from(bytes),
        }),
      );
      return;
    }
    this.push(pushable(term));
  }

  // A stream of terms with no length before them ({packet, 0}): each term
  // is whole when the bytes its tags and lengths announce have come
  // (term-end.js finds where that is, without decoding), and is then
  // decoded. A term that is whole but does not decode is reported and the
  // next one read. When the end of a term cannot be told (a byte that is no
  // tag, a term larger than maxFrame), neither can the start of the next:
  // the error is reported and the rest of the stream dropped.
  unframed(chunk) {
    if (this.dropping) return;
    let bytes = chunk;
    let end = chunk.length;
    if (this.heldBytes > 0) {
      this.hold(chunk, Infinity);
      bytes = this.held;
      end = this.heldBytes;
    }
    let at = 0;
    while (at < end && !this.dropping) {
      const took = this.unframedTerm(bytes, at, end);
      if (took === 0) break;
      at += took;
    }
    if (this.dropping) {
      this.held = EMPTY;
      this.heldBytes = 0;
    } else if (bytes === this.held) {
      // The start of a term not yet whole moves to the front of the held
      // bytes, where the scan goes on from its place.
      this.held.copyWithin(0, at, end);
      this.heldBytes = end - at;
    } else if (at < end) {
      this.hold(chunk.subarray(at), Infinity);
    }
  }

  // Reads the term that starts at bytes[at] if it is whole before `end`,
  // and gives the count of its bytes (0: not yet whole).
  unframedTerm(bytes, at, end) {
    const length = this.termEnd.scan(bytes, at, end);
    if (length === UNKNOWN) return this.undelimited(bytes, at, end);
    const needed = length === NEED_MORE ? this.termEnd.needed : length;
    if (needed > this.maxFrame) {
      this.drop(new FrameError(`Term ${this.frames} is more than maxFrame (${this.maxFrame}) bytes long`, 'ETF_FRAME_TOO_LARGE', {
        index: this.frames,
        offset: this.consumed,
        size: length === NEED_MORE ? undefined : length,
      }));
      return 0;
    }
    if (length === NEED_MORE || at + length > end) return 0;
    this.termEnd.reset();
    this.frame(bytes.subarray(at, at + length));
    return length;
  }

  // A term whose end only decode can tell: a compressed one, or bytes that
  // are no term. decode reads what has come as far as it goes.
  undelimited(bytes, at, end) {
    const options = { ...this.decodeOptions, used: true };
    let decoded;
    try {
      decoded = decode(bytes.subarray(at, end), options);
    } catch (err) {
      if (end - at > this.maxFrame) {
        this.drop(new FrameError(`Term ${this.frames} is more than maxFrame (${this.maxFrame}) bytes long`, 'ETF_FRAME_TOO_LARGE', {
          index: this.frames,
          offset: this.consumed,
        }));
      } else if (!mayBeCut(bytes.subarray(at, end), err)) {
        this.drop(new FrameError(`Term ${this.frames} does not decode: ${err.message}; the bytes after it are not read`, 'ETF_FRAME_UNDECODABLE', {
          cause: err,
          index: this.frames,
          offset: this.consumed,
          frame: Buffer.from(bytes.subarray(at, end)),
        }));
      }
      return 0;
    }
    this.termEnd.reset();
    this.frames++;
    this.consumed += decoded.used;
    this.push(pushable(decoded.value));
    return decoded.used;
  }

  // Reports an error after which the stream cannot be read, and drops the
  // rest of it.
  drop(error) {
    this.frames++;
    this.dropping = true;
    this.push(error);
  }

  _flush(callback) {
    if (this.termEnd !== null) {
      if (this.heldBytes > 0) {
        const got = Buffer.from(this.held.subarray(0, this.heldBytes));
        this.push(
          new FrameError(`The input ended inside a term: term ${this.frames} ended after ${got.length} bytes`, 'ETF_FRAME_TRUNCATED', {
            index: this.frames++,
            offset: this.consumed,
            frame: got,
          }),
        );
        this.held = EMPTY;
        this.heldBytes = 0;
      }
      callback();
      return;
    }
    const inFrame = this.size !== AT_PREFIX || this.skipping > 0;
    if (inFrame || this.heldBytes > 0) {
      // A frame too large was counted when its prefix came.
      const index = this.skipping > 0 ? this.frames - 1 : this.frames++;
      const got = Buffer.from(this.held.subarray(0, this.heldBytes));
      const what = this.size === AT_PREFIX
        ? this.skipping > 0
          ? `frame ${index} (too large) ended ${this.skipping} bytes short`
          : `length prefix of frame ${index} ended after ${got.length} of ${this.packet} bytes`
        : `frame ${index} ended after ${got.length} of ${this.size} bytes`;
      this.push(
        new FrameError(`The input ended inside a frame: the ${what}`, 'ETF_FRAME_TRUNCATED', {
          index,
          offset: this.consumed,
          size: this.size === AT_PREFIX ? undefined : this.size,
          frame: got,
        }),
      );
      this.held = EMPTY;
      this.heldBytes = 0;
    }
    callback();
  }
}

class PacketEncoder extends Transform {
  constructor(options) {
    // Every other option is encode's (compress, compressionLevel,
    // deterministic, minorVersion, atomKeys, maxDepth, pooled), read once
    // here. Values nest as deep as the packet decoder reads (maxDepth 1000)
    // unless maxDepth says otherwise. The term's bytes are copied into the
    // frame at once, so they are pooled unless asked otherwise: a term below
    // 4 KiB is then written into a shared slab, not a memory block of its
    // own.
    const { packet = 4, ...rest } = checkOptions(options, 'packetEncoder');
    checkPacket(packet, FRAMED_ONLY);
    const encodeOptions = {
      ...rest,
      maxDepth: rest.maxDepth === undefined ? 1000 : rest.maxDepth,
      pooled: rest.pooled === undefined ? true : rest.pooled,
    };
    // An option encode refuses is refused here, before any value arrives.
    encode(null, encodeOptions);
    super({ writableObjectMode: true });
    this.packet = packet;
    this.encodeOptions = encodeOptions;
  }

  _transform(value, _encoding, callback) {
    let bytes;
    try {
      bytes = encode(value, this.encodeOptions);
    } catch (err) {
      callback(err);
      return;
    }
    if (bytes.length > LARGEST[this.packet]) {
      callback(
        withCode(new RangeError(
          `A term of ${bytes.length} bytes does not fit {packet, ${this.packet}} (at most ${LARGEST[this.packet]} bytes)`,
        ), 'ERR_ETF_OUTPUT_TOO_LARGE'),
      );
      return;
    }
    const framed = Buffer.allocUnsafe(this.packet + bytes.length);
    framed.writeUIntBE(bytes.length, 0, this.packet);
    framed.set(bytes, this.packet);
    callback(null, framed);
  }
}

// Whether decode's refusal of the bytes so far may only mean that the rest
// of the term has not come: it ran out of bytes, or, in a compressed term,
// zlib did not find the stream broken but only unfinished.
function mayBeCut(bytes, err) {
  const code = errorInfo(err)?.code;
  if (code === 'ERR_ETF_TRUNCATED') return true;
  if (code !== 'ERR_ETF_BAD_COMPRESSED' || bytes.length < 6 || bytes[1] !== TAG.COMPRESSED) return false;
  try {
    // The first bytes of the zlib stream, flushed as far as they go: a
    // broken stream throws; an unfinished one gives what it holds.
    zlib.inflateSync(bytes.subarray(6), { finishFlush: zlib.constants.Z_SYNC_FLUSH, maxOutputLength: bytes.readUInt32BE(2) + 1 });
    return true;
  } catch {
    return false;
  }
}


// The terms of a buffer of terms written one after another (a file of
// term_to_binary outputs), one by one, as binary_to_term(Bytes, [used])
// reads them in a loop. The options are decode's (`used` is decodeAll's
// own); they are checked at once, the terms read as they are asked for. A
// term that does not decode throws a FrameError (ETF_FRAME_UNDECODABLE)
// with its index and offset; the terms before it have been given.
function decodeAll(buffer, options) {
  const decodeOptions = { ...checkOptions(options, 'decodeAll'), used: true };
  decode(EMPTY_LIST, decodeOptions);
  // decode refuses what is not a typed array or a DataView.
  if (!ArrayBuffer.isView(buffer)) decode(buffer, decodeOptions);
  let bytes = new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  // decode copies input over shared memory each time: copied once here.
  if (typeof SharedArrayBuffer === 'function' && bytes.buffer instanceof SharedArrayBuffer) bytes = bytes.slice();
  return terms(bytes, decodeOptions);
}

function* terms(bytes, decodeOptions) {
  let at = 0;
  for (let index = 0; at < bytes.length; index++) {
    let decoded;
    try {
      decoded = decode(bytes.subarray(at), decodeOptions);
    } catch (err) {
      throw new FrameError(`Term ${index} (at byte ${at}) does not decode: ${err.message}`, 'ETF_FRAME_UNDECODABLE', {
        cause: err,
        index,
        offset: at,
        size: bytes.length - at,
      });
    }
    at += decoded.used;
    yield decoded.value;
  }
}

function packetDecoder(options) {
  return new PacketDecoder(options);
}

function packetEncoder(options) {
  return new PacketEncoder(options);
}

module.exports = { decodeAll, packetDecoder, packetEncoder, PacketDecoder, PacketEncoder, FrameError };
