// Types of the etf-napi/errors entry point (lib/errors.js).
import packet = require('./packet.js');
import node = require('./node.js');

declare namespace errors {
  /** The codes of the errors that decode, unpack, encode and pack throw, and of format and the term classes. */
  type CodecErrorCode =
    | 'ERR_ETF_ARRAY_TOO_LARGE'
    | 'ERR_ETF_ATOM_TOO_LONG'
    | 'ERR_ETF_BAD_BIT_BINARY'
    | 'ERR_ETF_BAD_COMPRESSED'
    | 'ERR_ETF_BAD_FLOAT_TEXT'
    | 'ERR_ETF_BINARY_TOO_LONG'
    | 'ERR_ETF_CHANGED_WHILE_ENCODED'
    | 'ERR_ETF_COMPRESS_FAILED'
    | 'ERR_ETF_EMPTY_INPUT'
    | 'ERR_ETF_FIELD_TOO_WIDE'
    | 'ERR_ETF_HEAP_EXHAUSTED'
    | 'ERR_ETF_IMPROPER_LIST'
    | 'ERR_ETF_INTERNAL'
    | 'ERR_ETF_INVALID_ATOM'
    | 'ERR_ETF_INVALID_FIELD'
    | 'ERR_ETF_INVALID_INPUT'
    | 'ERR_ETF_INVALID_OPTION'
    | 'ERR_ETF_LIMIT_EXCEEDED'
    | 'ERR_ETF_NESTED_COMPRESSED'
    | 'ERR_ETF_OUTPUT_TOO_LARGE'
    | 'ERR_ETF_OUT_OF_MEMORY'
    | 'ERR_ETF_REFERENCE_TOO_LONG'
    | 'ERR_ETF_STRING_TOO_LONG'
    | 'ERR_ETF_SYNTAX'
    | 'ERR_ETF_TOO_DEEP'
    | 'ERR_ETF_TRAILING_BYTES'
    | 'ERR_ETF_TRUNCATED'
    | 'ERR_ETF_UNKNOWN_TAG'
    | 'ERR_ETF_UNSUPPORTED_TAG'
    | 'ERR_ETF_UNSUPPORTED_VALUE'
    | 'ERR_ETF_WRONG_TAG'
    | 'ERR_ETF_WRONG_VERSION'
    | 'ERR_ETF_ZLIB_UNAVAILABLE';

  /** The codes of the packet streams' FrameError (etf-napi/packet). */
  type FrameErrorCode = packet.FrameErrorCode;

  /** The codes of the distribution node's NodeError (etf-napi/node). */
  type NodeErrorCode = node.NodeErrorCode;

  /** Every code errorInfo gives. */
  type ErrorCode = CodecErrorCode | FrameErrorCode | NodeErrorCode;

  /** What errorInfo gives for an error this package threw. */
  interface ErrorInfo {
    readonly code: ErrorCode;
    /** For decode's errors about the input: the byte where the fault was found. */
    readonly offset?: number;
    /** For an option's value that is refused: the option's name. */
    readonly option?: string;
  }

  /** The record of an error this package threw, or undefined for any other value. */
  function errorInfo(error: unknown): ErrorInfo | undefined;
}

export = errors;
