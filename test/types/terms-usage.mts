// Compiled with tsc --noEmit as an ES module: the declarations of
// etf-napi/terms accept ordinary use and refuse what the add-on refuses.
import terms, { atom, tuple, float, format, parse, Atom, Tuple, Pid, Port, Reference, ImproperList, ExportFun, Float, Fun, BitBinary, type AtomName } from 'etf-napi/terms';
import { encode, decode, type ExactTerm } from 'etf-napi';

const ok: Atom = atom('ok');
const name: string = ok.name;
const t: Tuple = tuple(ok, 1, 'x');
const first: unknown = t[0];
const isTuple: boolean = Tuple.isTuple(t);
const from = tuple(new Pid('a@b', 1, 0, 0), new Reference(atom('a@b'), 0, [1, 2, 3]));
const text: string = format({ reply: tuple(atom('reply'), from, tuple(ok, 1)) });
const line: string = format([1, 2], { width: Infinity });
const lines: string[] = [1, 'two', ok].map(format);
const improper = new ImproperList([1, 2], atom('tail'));
const fun = new ExportFun('lists', 'map', 2);
const port = new Port(null, 5, 0);
const node: AtomName = port.node;
// A V4 port's id beyond 2^53 - 1 is a bigint.
const wide = new Port('a@b', 2n ** 64n - 1n, 0);
const portId: number | bigint = wide.id;
// @ts-expect-error a port's id is a number or a bigint
void new Port('a@b', '5', 0);
const f: Float = float(1);
const n: number = f.value;
const same: typeof atom = terms.atom;
const Same: typeof Pid = terms.Pid;
const local = new Fun('m', 0, new Uint8Array(16), 1, 1, 7, new Pid('a@b', 1, 0, 0), [1, atom('x')]);
const bits = new BitBinary(Buffer.from([0x30]), 4);
encode(tuple(local, bits));
const back = decode(encode(local), { terms: true });
if (back instanceof Fun) {
  const module: AtomName = back.module;
  const closed: unknown[] = back.free;
  void [module, closed];
} else if (back instanceof BitBinary) {
  const count: number = back.bits;
  void count;
}
// @ts-expect-error a bit binary's bytes are a Uint8Array
new BitBinary([1], 4);

// @ts-expect-error atom names are strings
atom(1);
// @ts-expect-error a Float holds a number
float('1');
// @ts-expect-error width is a number
format(1, { width: '80' });
// @ts-expect-error a number is no options object (only as map's index)
format(1, 80);
// @ts-expect-error format refuses what encode refuses
format(() => 1);
// @ts-expect-error the elements of an improper list are an array
new ImproperList(1, 2);
// @ts-expect-error a pid's node is an atom name
new Pid(1, 1, 0, 0);
// The classes are told apart by a brand, not by their fields: look-alikes
// are no terms, as encode writes them as maps and lists.
// @ts-expect-error a plain object is no Atom
const fakeAtom: Atom = { name: 'ok' };
// @ts-expect-error a plain array is no Tuple
const fakeTuple: Tuple = [1, 2];
// @ts-expect-error a plain object is no Pid
const fakePid: Pid = { node: 'a@b', id: 1, serial: 0, creation: 0 };

// parse gives the exact mode's terms: Buffers or strings, or Buffers alone.
const parsed: ExactTerm<string | Buffer> = parse('{ok, <<"x">>}');
const buffers: ExactTerm<Buffer> = parse('<<"x">>', { binaries: 'buffer' });
encode(parse('[1, 2 | 3]'));
// @ts-expect-error parse takes text
parse(Buffer.from('ok'));
// @ts-expect-error binaries is 'auto' or 'buffer'
parse('ok', { binaries: 'string' });
void [parsed, buffers];

void [line, lines, name, first, isTuple, text, improper, fun, node, portId, n, same, Same, fakeAtom, fakeTuple, fakePid];
