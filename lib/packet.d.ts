/// <reference types="node" />

// The CommonJS entry of etf-napi/packet (lib/packet.js): `module.exports` is
// an object of classes and functions, so the declarations are a namespace
// assigned with `export =`. packet.d.mts gives the same declarations to
// `import`.
import { Transform } from 'node:stream';
import etf = require('../index.js');

/** The iterator type of a Readable in the installed @types/node. */
type ReadableIterator = ReturnType<Transform[typeof Symbol.asyncIterator]>;

declare namespace packet {
  /** The bytes of the big-endian length before each frame, as in Erlang's {packet, N}. */
  type PacketSize = 1 | 2 | 4;

  /** Options of packetDecoder: the framing, and the options decode takes. */
  interface PacketDecoderOptions extends etf.DecodeOptions {
    /**
     * Length prefix size (default 4); 0: no prefix, the terms one after
     * another, each read once its own lengths show it whole.
     */
    packet?: PacketSize | 0 | undefined;
    /** Frames announcing more bytes are reported and skipped (default 64 MiB). */
    maxFrame?: number | undefined;
  }

  /** Options of packetEncoder: the framing, and the options encode takes. */
  interface PacketEncoderOptions extends etf.EncodeOptions {
    /** Length prefix size (default 4). */
    packet?: PacketSize | undefined;
  }

  type FrameErrorCode = 'ETF_FRAME_UNDECODABLE' | 'ETF_FRAME_TOO_LARGE' | 'ETF_FRAME_TRUNCATED';

  /**
   * A frame that could not be made into a term. The decoder gives it in the
   * frame's place among the terms and goes on with the next frame.
   */
  class FrameError extends Error {
    readonly name: 'FrameError';
    readonly code: FrameErrorCode;
    /** The frame's position in the stream, from 0. */
    readonly index: number;
    /** Where the frame starts among the bytes read (after its length prefix). */
    readonly offset: number;
    /** The length the frame's prefix announced (unknown when the input ended inside the prefix). */
    readonly size: number | undefined;
    /** The frame's bytes (for TOO_LARGE: none; for TRUNCATED: those that came). */
    readonly frame: Buffer | undefined;
    /** decode's error, for ETF_FRAME_UNDECODABLE. */
    readonly cause?: unknown;
  }

  /**
   * What a packet decoder gives for each frame under the options `O` (an
   * options type, as written): the term as `decode` gives it, but the atom
   * nil alone as `undefined`, or a `FrameError`.
   */
  type PacketItem<O = {}> = Exclude<etf.DecodeResult<O>, null> | undefined | FrameError;

  /**
   * Bytes in, one decoded term (or a FrameError) out per frame, in object
   * mode. The atom nil comes out as `undefined`: `null` would end the stream.
   * `T` is what `for await` gives; `packetDecoder(options)` makes it follow
   * the options.
   */
  class PacketDecoder<T = unknown> extends Transform {
    constructor(options?: PacketDecoderOptions);
    [Symbol.asyncIterator](): PacketIterator<T>;
  }

  /**
   * What `for await` over a PacketDecoder iterates: the iterator of a
   * Readable, of `T`. Its other members (`[Symbol.asyncDispose]` from
   * @types/node 24 on) are those of the Readable's iterator in the
   * @types/node that is installed, so that it fits every version.
   */
  interface PacketIterator<T> extends AsyncIterator<T>, Omit<ReadableIterator, 'next' | 'return' | 'throw' | typeof Symbol.asyncIterator> {
    [Symbol.asyncIterator](): PacketIterator<T>;
  }

  /** Values in (object mode), framed terms out. */
  class PacketEncoder extends Transform {
    constructor(options?: PacketEncoderOptions);
  }

  /** Options of decodeAll: decode's, but `used`, which decodeAll sets itself. */
  type DecodeAllOptions = Omit<etf.DecodeOptions, 'used'>;

  /**
   * The terms of a buffer of terms written one after another (a file of
   * term_to_binary outputs), one by one, as `binary_to_term(B, [used])`
   * reads them in a loop. The options are checked at once; a term that does
   * not decode throws a `FrameError` (`ETF_FRAME_UNDECODABLE`) when it is
   * reached.
   */
  function decodeAll<O extends DecodeAllOptions = {}>(
    buffer: Uint8Array | DataView,
    options?: O & { [K in Exclude<keyof O, keyof DecodeAllOptions>]: never },
  ): IterableIterator<etf.Decoded<O>>;
  function packetDecoder<O extends PacketDecoderOptions = {}>(options?: O): PacketDecoder<PacketItem<O>>;
  function packetEncoder(options?: PacketEncoderOptions): PacketEncoder;
}

export = packet;
