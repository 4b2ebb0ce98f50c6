/// <reference types="node" />
import { Transform } from 'node:stream';

/** The bytes of the big-endian length before each frame, as in Erlang's {packet, N}. */
export type PacketSize = 1 | 2 | 4;

/** Options of packetDecoder: the framing, and the options decode takes. */
export interface PacketDecoderOptions {
  /** Length prefix size (default 4). */
  packet?: PacketSize;
  /** Frames announcing more bytes are reported and skipped (default 64 MiB). */
  maxFrame?: number;
  /** Passed to decode. */
  bigintsAsStrings?: boolean;
  /** Passed to decode: the exact mode. */
  terms?: boolean;
  /** Passed to decode: binaries as Buffers. */
  binaries?: 'buffer' | 'string';
}

export interface PacketEncoderOptions {
  /** Length prefix size (default 4). */
  packet?: PacketSize;
  /** Write each term zlib-compressed. */
  compress?: boolean;
}

export type FrameErrorCode = 'ETF_FRAME_UNDECODABLE' | 'ETF_FRAME_TOO_LARGE' | 'ETF_FRAME_TRUNCATED';

/**
 * A frame that could not be made into a term. The decoder gives it in the
 * frame's place among the terms and goes on with the next frame.
 */
export class FrameError extends Error {
  readonly name: 'FrameError';
  readonly code: FrameErrorCode;
  /** The frame's position in the stream, from 0. */
  readonly index: number;
  /** The length the frame's prefix announced (unknown when the input ended inside the prefix). */
  readonly size: number | undefined;
  /** The frame's bytes (for TOO_LARGE: none; for TRUNCATED: those that came). */
  readonly frame: Buffer | undefined;
  /** decode's error, for ETF_FRAME_UNDECODABLE. */
  readonly cause?: unknown;
}

/**
 * Bytes in, one decoded term out per frame (object mode). The atom nil
 * comes out as `undefined`: `null` would end the stream.
 */
export class PacketDecoder extends Transform {
  constructor(options?: PacketDecoderOptions);
}

/** Values in (object mode), framed terms out. */
export class PacketEncoder extends Transform {
  constructor(options?: PacketEncoderOptions);
}

export function packetDecoder(options?: PacketDecoderOptions): PacketDecoder;
export function packetEncoder(options?: PacketEncoderOptions): PacketEncoder;

declare const packet: {
  packetDecoder: typeof packetDecoder;
  packetEncoder: typeof packetEncoder;
  PacketDecoder: typeof PacketDecoder;
  PacketEncoder: typeof PacketEncoder;
  FrameError: typeof FrameError;
};
export default packet;
