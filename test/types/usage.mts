// Compiled with tsc --noEmit as an ES module: the declarations must accept
// ordinary use, values typed by interfaces and classes, and options that may
// be undefined, and refuse what the add-on refuses.
import etf, { decode, encode, pack, unpack, type Binary, type DecodeOptions, type DecodedWithUsed, type Encodable, type ExactTerm, type Term, type PidFields, type Pid as PidShape } from 'etf-napi';
import { Atom, Tuple, Pid, ImproperList, Float, atom, tuple, float } from 'etf-napi/terms';
import type { Equal } from './equal.js';

const bytes: Buffer = encode({ a: 1, list: [1, 'two', 3n, null, undefined, true] });
const compressed: Buffer = pack([1, 2, 3], { compress: true });
const value: Term = decode(bytes);
const same: Term = unpack(compressed, { bigintsAsStrings: true });
const fromArray: Term = etf.decode(new Uint8Array([131, 97, 1]));
encode();
encode(decode(bytes));

if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
  const field: Term | undefined = value.a;
  void field;
}

// The result's type follows the options as written.
declare const maybe: boolean | undefined;
declare const binaries: 'string' | 'buffer';
declare const options: DecodeOptions;
const results = {
  plain: decode(bytes),
  plainOptions: decode(bytes, { bigintsAsStrings: true, terms: false, binaries: 'string' }),
  plainBuffers: decode(bytes, { binaries: 'buffer' }),
  exact: unpack(bytes, { terms: true }),
  exactStrings: decode(bytes, { terms: true, binaries: 'string', bigintsAsStrings: maybe }),
  exactBuffers: decode(bytes, { terms: true, binaries: 'buffer' }),
  unknownMode: decode(bytes, { terms: maybe }),
  unknownBinaries: decode(bytes, { terms: true, binaries }),
  unknownOptions: decode(bytes, options),
};
const typed: {
  [K in keyof typeof results]: Equal<(typeof results)[K], {
    plain: Term;
    plainOptions: Term<string, never>;
    plainBuffers: Term<Buffer>;
    exact: ExactTerm;
    exactStrings: ExactTerm;
    exactBuffers: ExactTerm<Buffer>;
    unknownMode: Term | ExactTerm;
    unknownBinaries: ExactTerm<Binary>;
    unknownOptions: Term<Binary> | ExactTerm<Binary> | DecodedWithUsed<Term<Binary> | ExactTerm<Binary>>;
  }[K]>;
} = {
  plain: true,
  plainOptions: true,
  plainBuffers: true,
  exact: true,
  exactStrings: true,
  exactBuffers: true,
  unknownMode: true,
  unknownBinaries: true,
  unknownOptions: true,
};

// A type argument names the result; used gives the term and its length;
// numbersWhenSafe keeps the types of the mode; the other options follow.
interface Reply {
  status: string;
  at: number;
}
const generic = {
  reply: decode<Reply>(bytes),
  replyExact: decode<Reply>(bytes, { terms: true }),
  replyUsed: decode<Reply>(bytes, { used: true }),
  used: decode(bytes, { used: true }),
  usedExactStrings: decode(bytes, { used: true, terms: true, bigintsAsStrings: true }),
  safe: decode(bytes, { numbersWhenSafe: true }),
  anyValue: decode<any>(bytes),
  notUsed: decode(bytes, { used: false, binaries: 'buffer' }),
  unpacked: unpack<Reply[]>(bytes),
};
const genericTyped: {
  [K in keyof typeof generic]: Equal<(typeof generic)[K], {
    reply: Reply;
    replyExact: Reply;
    replyUsed: { value: Reply; used: number };
    used: DecodedWithUsed<Term>;
    usedExactStrings: DecodedWithUsed<ExactTerm<string, never>>;
    safe: Term;
    anyValue: any;
    notUsed: Term<Buffer>;
    unpacked: Reply[];
  }[K]>;
} = {
  reply: true,
  replyExact: true,
  replyUsed: true,
  used: true,
  usedExactStrings: true,
  safe: true,
  anyValue: true,
  notUsed: true,
  unpacked: true,
};
// Under bigintsAsStrings no value is a bigint.
const asStrings = decode(bytes, { bigintsAsStrings: true });
const noBig: Equal<Extract<typeof asStrings, bigint>, never> = true;
const withBig: Equal<Extract<typeof value, bigint>, bigint> = true;
// @ts-expect-error used is a boolean
decode(bytes, { used: 1 });
// @ts-expect-error numbersWhenSafe is a boolean
decode(bytes, { numbersWhenSafe: 'yes' });
// The plain pid's fields keep their old name too.
const pidFields: PidFields = { node: 'a@b', id: 1, serial: 0, creation: 0 };
const pidShape: PidShape = pidFields;

// What the exact mode gives narrows to the term classes, and encodes again.
const exact = decode(bytes, { terms: true, binaries: 'buffer' });
if (exact instanceof Map) {
  const reply: ExactTerm<Buffer> | undefined = exact.get(atom('reply'));
  void reply;
} else if (exact instanceof Tuple) {
  const tag: ExactTerm<Buffer> | undefined = exact[0];
  void tag;
} else if (exact instanceof Atom || exact instanceof Pid) {
  const node: string | Atom | boolean | null = exact instanceof Atom ? exact.name : exact.node;
  void node;
} else if (exact instanceof ImproperList) {
  const tail: ExactTerm<Buffer> = exact.tail;
  void tail;
} else if (Buffer.isBuffer(exact)) {
  const length: number = exact.length;
  void length;
}
encode(exact);

// encode writes Buffers as binaries, Maps as maps, and the term classes.
encode(Buffer.from('raw'));
encode(new Uint8Array([1, 2]));
encode(new Map<Encodable, Encodable>([[atom('name'), 'Ada'], [1, new Map()]]));
encode(tuple(atom('ok'), float(1), new ImproperList([1], atom('tail'))));
encode({ at: new Pid('a@b', 1, 0, 0), pi: new Float(3.14) });

// Values typed by an interface or a class encode as maps of their properties.
interface User {
  name: string;
  roles: readonly string[];
  manager?: User;
}
class Point {
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}
  length(): number {
    return Math.hypot(this.x, this.y);
  }
}
const user: User = { name: 'ada', roles: ['admin'] };
encode(user);
encode([user, new Point(1, 2)]);
const encodable: Encodable = new Point(3, 4);
encode(encodable);

// Under exactOptionalPropertyTypes an option may still be given as undefined.
decode(bytes, { bigintsAsStrings: maybe, terms: undefined, binaries: undefined });
encode(user, { compress: maybe });
void [genericTyped, noBig, withBig, pidShape];

// @ts-expect-error functions are refused
encode(() => 1);
// @ts-expect-error classes are functions
encode(Point);
// @ts-expect-error symbols are refused
encode(Symbol('s'));
// @ts-expect-error a function inside an object literal is refused
encode({ callback: () => 1 });
// @ts-expect-error compress is a boolean
encode(1, { compress: 9 });
// @ts-expect-error compressionLevel is a level from 0 to 9
encode(1, { compressionLevel: 10 });
encode(1, { compressionLevel: 9, deterministic: true, minorVersion: 0, atomKeys: true, pooled: true });
encode(Date.now(), { safeIntegers: true });
// @ts-expect-error safeIntegers is a boolean
encode(1, { safeIntegers: 1 });
// @ts-expect-error minorVersion is 0, 1 or 2
encode(1, { minorVersion: 3 });
// @ts-expect-error bigintsAsStrings is a boolean
decode(bytes, { bigintsAsStrings: 'yes' });
// @ts-expect-error terms is a boolean
decode(bytes, { terms: 1 });
// @ts-expect-error binaries are strings or Buffers
decode(bytes, { binaries: 'bytes' });
// @ts-expect-error no such option
decode(bytes, { bigintAsStrings: true });
// @ts-expect-error no such option, in the exact mode either
decode(bytes, { terms: true, binary: 'buffer' });
// @ts-expect-error no such option
encode(1, { compressed: true });
// @ts-expect-error decode takes bytes
decode('131,97,1');
// @ts-expect-error plain decode gives no Buffers unless asked
const notBuffer: Term = Buffer.from('x');
// @ts-expect-error nor term classes
const notAtom: Term = atom('ok');

void [same, fromArray, typed, notBuffer, notAtom];

// errorInfo: the record of an error the package threw, typed by its codes.
import { errorInfo, type ErrorInfo } from 'etf-napi/errors';
try {
  decode(Buffer.from([131]));
} catch (err) {
  const info: ErrorInfo | undefined = errorInfo(err);
  if (info?.code === 'ERR_ETF_TRUNCATED') {
    const at: number | undefined = info.offset;
    void at;
  }
  // @ts-expect-error not a code of this package
  if (info?.code === 'ERR_NOT_OURS') void info;
}
