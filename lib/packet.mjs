import { createRequire } from 'node:module';

const packet = createRequire(import.meta.url)('./packet.js');

export const { decodeAll, packetDecoder, packetEncoder, PacketDecoder, PacketEncoder, FrameError } = packet;
export default packet;
