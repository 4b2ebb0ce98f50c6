// Compiled with tsc --noEmit: the declarations of etf-napi/terms and
// etf-napi/packet accept ordinary use and refuse what the add-on refuses.
import terms, { atom, tuple, float, format, Atom, Tuple, Pid, Reference, ImproperList, ExportFun, Float } from 'etf-napi/terms';
import { packetDecoder, packetEncoder, FrameError, type PacketDecoder } from 'etf-napi/packet';

const ok: Atom = atom('ok');
const name: string = ok.name;
const t: Tuple = tuple(ok, 1, 'x');
const first: unknown = t[0];
const isTuple: boolean = Tuple.isTuple(t);
const from = tuple(new Pid('a@b', 1, 0, 0), new Reference(atom('a@b'), 0, [1, 2, 3]));
const text: string = format({ reply: tuple(atom('reply'), from, tuple(ok, 1)) });
const line: string = format([1, 2], { width: Infinity });
const improper = new ImproperList([1, 2], atom('tail'));
const fun = new ExportFun('lists', 'map', 2);
const f: Float = float(1);
const n: number = f.value;
const same: typeof atom = terms.atom;

const decoder: PacketDecoder = packetDecoder({ packet: 4, maxFrame: 1024, terms: true, binaries: 'buffer' });
decoder.on('data', (term: unknown) => {
  if (term instanceof FrameError) {
    const code: 'ETF_FRAME_UNDECODABLE' | 'ETF_FRAME_TOO_LARGE' | 'ETF_FRAME_TRUNCATED' = term.code;
    void code;
  }
});
packetEncoder({ packet: 2, compress: true }).write(tuple(ok, 1));

// @ts-expect-error atom names are strings
atom(1);
// @ts-expect-error packet is 1, 2 or 4
packetDecoder({ packet: 3 });
// @ts-expect-error compress is a boolean
packetEncoder({ compress: 'yes' });
// @ts-expect-error width is a number
format(1, { width: '80' });
// @ts-expect-error a Float holds a number
float('1');

void [line, name, first, isTuple, text, improper, fun, n, same];
