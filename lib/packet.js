'use strict';

// The `etf-napi/packet` entry point: Node.js streams for terms framed as
// Erlang frames them on ports and sockets opened with {packet, N}: each term
// is a big-endian length of N bytes (1, 2 or 4), then that many bytes of
// term_to_binary.
//
// packetDecoder turns such a byte stream into decoded terms; packetEncoder
// turns values into such a byte stream. A frame that does not decode does
// not end the decoder: it comes out, in its place among the terms, as a
// FrameError, and the frames after it are read as usual.

const { Transform } = require('node:stream');
const { decode, encode } = require('./binding.js');
const { withCode } = require('./error-code.js');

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
const noteError = require('./binding.js').errors.note;

class FrameError extends Error {
  constructor(message, code, details) {
    super(message, details.cause === undefined ? undefined : { cause: details.cause });
    this.name = 'FrameError';
    this.code = code;
    this.index = details.index;
    this.size = details.size;
    this.frame = details.frame;
    noteError(this, code);
  }
}

function checkPacket(packet) {
  if (packet !== 1 && packet !== 2 && packet !== 4) {
    throw withCode(new TypeError(`packet must be 1, 2 or 4 (the bytes of the length prefix), not ${String(packet)}`), 'ERR_ETF_INVALID_OPTION', 'packet');
  }
}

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
    checkPacket(packet);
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
    decode(Buffer.from([131, 106]), decodeOptions);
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
  }

  _transform(chunk, _encoding, callback) {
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
    const size = bytes.readUIntBE(0, this.packet);
    if (size > this.maxFrame) {
      const index = this.frames++;
      this.push(
        new FrameError(`Frame ${index} announces ${size} bytes, more than maxFrame (${this.maxFrame})`, 'ETF_FRAME_TOO_LARGE', {
          index,
          size,
        }),
      );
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
    let term;
    try {
      term = decode(bytes, this.decodeOptions);
    } catch (err) {
      this.push(
        new FrameError(`Frame ${index} does not decode: ${err.message}`, 'ETF_FRAME_UNDECODABLE', {
          cause: err,
          index,
          size: bytes.length,
          frame: Buffer.from(bytes),
        }),
      );
      return;
    }
    // null would end the stream: the atom nil comes out as undefined, which
    // encode writes as nil again.
    this.push(term === null ? undefined : term);
  }

  _flush(callback) {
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
    checkPacket(packet);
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

function packetDecoder(options) {
  return new PacketDecoder(options);
}

function packetEncoder(options) {
  return new PacketEncoder(options);
}

module.exports = { packetDecoder, packetEncoder, PacketDecoder, PacketEncoder, FrameError };
