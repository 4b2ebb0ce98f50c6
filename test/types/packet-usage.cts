// Compiled with tsc --noEmit as CommonJS: `require` gives the exports
// object, whose classes are types too.
import packet = require('etf-napi/packet');
import { packetEncoder } from 'etf-napi/packet';
import type { Term } from 'etf-napi';
import type { Equal } from './equal.js';

const decoder: packet.PacketDecoder = packet.packetDecoder({ packet: 1 });
const encoder: packet.PacketEncoder = packetEncoder();
decoder.pipe(encoder);
const isFrameError: boolean = new Error('x') instanceof packet.FrameError;

// @ts-expect-error packet is 1, 2 or 4
packet.packetEncoder({ packet: 8 });

// for await gives the decoded terms of the options, or FrameErrors.
async function readAll(): Promise<void> {
  for await (const item of packet.packetDecoder({ bigintsAsStrings: true })) {
    const typed: Equal<typeof item, Exclude<Term<string, never>, null> | undefined | packet.FrameError> = true;
    void typed;
  }
}

for (const term of packet.decodeAll(Buffer.alloc(0), { bigintsAsStrings: true })) {
  const typed: Equal<typeof term, Term<string, never>> = true;
  void typed;
}

void [isFrameError, readAll];
