// Compiled with tsc --noEmit as CommonJS: `require` gives the exports
// object, whose classes are types too.
import packet = require('etf-napi/packet');
import { packetEncoder } from 'etf-napi/packet';

const decoder: packet.PacketDecoder = packet.packetDecoder({ packet: 1 });
const encoder: packet.PacketEncoder = packetEncoder();
decoder.pipe(encoder);
const isFrameError: boolean = new Error('x') instanceof packet.FrameError;

// @ts-expect-error packet is 1, 2 or 4
packet.packetEncoder({ packet: 8 });

void isFrameError;
