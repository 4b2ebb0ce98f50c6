// The ES module entry of etf-napi/packet (lib/packet.mjs): every export of
// the CommonJS entry by name, and its exports object as the default export.
import packet from './packet.js';

export type { PacketSize, PacketDecoderOptions, PacketEncoderOptions, DecodeAllOptions, FrameErrorCode, PacketItem, PacketIterator } from './packet.js';
export { decodeAll, packetDecoder, packetEncoder, PacketDecoder, PacketEncoder, FrameError } from './packet.js';
export default packet;
