// The ES module entry of etf-napi/errors (lib/errors.mjs): errorInfo by
// name, and the CommonJS entry's exports object as the default export.
import errors from './errors.js';

export type { CodecErrorCode, FrameErrorCode, NodeErrorCode, ErrorCode, ErrorInfo } from './errors.js';
export declare const errorInfo: typeof errors.errorInfo;
export default errors;
