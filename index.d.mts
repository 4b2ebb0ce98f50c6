// The ES module entry (index.mjs): the four functions as named exports, and
// the exports object of the CommonJS entry as the default export.
import etf from './index.js';

export type {
  PidFields,
  PortFields,
  ReferenceFields,
  ExportFunFields,
  Pid,
  Port,
  Reference,
  ExportFun,
  Binary,
  Term,
  ExactTerm,
  DecodeOptions,
  Decode,
  Decoded,
  DecodedWithUsed,
  DecodeResult,
  OptionOf,
  FlagOf,
  BinaryOf,
  BigOf,
  TermOf,
  NoOtherKeys,
  EncodeOptions,
  CompressionLevel,
  EncodableObject,
  Encodable,
} from './index.js';

export declare const decode: typeof etf.decode;
export declare const unpack: typeof etf.unpack;
export declare const encode: typeof etf.encode;
export declare const pack: typeof etf.pack;
export default etf;
