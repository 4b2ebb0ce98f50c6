// Compiled with tsc --noEmit as an ES module: the declarations of
// etf-napi/packet accept ordinary use and refuse what the add-on refuses.
import packet, { decodeAll, packetDecoder, packetEncoder, FrameError, PacketDecoder, type FrameErrorCode } from 'etf-napi/packet';
import { atom, tuple, type Atom } from 'etf-napi/terms';
import type { ExactTerm } from 'etf-napi';
import type { Equal } from './equal.js';

const decoder: PacketDecoder = packetDecoder({ packet: 4, maxFrame: 1024, terms: true, binaries: 'buffer' });
decoder.on('data', (term: unknown) => {
  if (term instanceof FrameError) {
    const code: FrameErrorCode = term.code;
    const frame: Buffer | undefined = term.frame;
    void [code, frame];
  }
});
new PacketDecoder({ packet: undefined, bigintsAsStrings: true });
packetEncoder({ packet: 2, compress: true }).write(tuple(atom('ok'), 1));
const same: typeof packetDecoder = packet.packetDecoder;

// @ts-expect-error packet is 1, 2 or 4
packetDecoder({ packet: 3 });
// @ts-expect-error the options of decode are checked as decode checks them
packetDecoder({ binaries: 'bytes' });
// @ts-expect-error no such option
packetDecoder({ maxFrames: 10 });
// @ts-expect-error compress is a boolean
packetEncoder({ compress: 'yes' });
// @ts-expect-error the encoder takes no decode option
packetEncoder({ terms: true });

// for await gives what decode gives under the options (nil as undefined), or
// a FrameError.
async function read(): Promise<void> {
  for await (const item of packetDecoder({ terms: true, binaries: 'buffer' })) {
    const typed: Equal<typeof item, Exclude<ExactTerm<Buffer>, null> | undefined | FrameError> = true;
    if (item instanceof FrameError) continue;
    const name: Atom | undefined = item instanceof Map ? undefined : undefined;
    void [typed, name];
  }
  for await (const item of packetDecoder()) {
    const plain: string | number | boolean | bigint | Buffer | object | undefined = item;
    void plain;
  }
}

// decodeAll gives the terms of decode under the same options.
for (const term of decodeAll(new Uint8Array(0), { terms: true, binaries: 'buffer' })) {
  const typed: Equal<typeof term, ExactTerm<Buffer>> = true;
  void typed;
}
packetDecoder({ packet: 0, maxFrame: 4096 });
// @ts-expect-error used is decodeAll's own
decodeAll(new Uint8Array(0), { used: true });
// @ts-expect-error an encoder has a length prefix
packetEncoder({ packet: 0 });

void [same, read];
