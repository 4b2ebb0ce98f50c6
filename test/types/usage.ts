// Compiled with tsc --noEmit: the declarations must accept ordinary use and
// refuse what the add-on refuses.
import etf, { decode, encode, pack, unpack, type Term } from 'etf-napi';

const bytes: Buffer = encode({ a: 1, list: [1, 'two', 3n, null, undefined, true] });
const compressed: Buffer = pack([1, 2, 3], { compress: true });
const value: Term = decode(bytes);
const same: Term = unpack(compressed, { bigintsAsStrings: true });
const fromArray: Term = etf.decode(new Uint8Array([131, 97, 1]));
encode();

if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
  const field: Term | undefined = value.a;
  void field;
}

// @ts-expect-error functions are refused
encode(() => 1);
// @ts-expect-error symbols are refused
encode(Symbol('s'));
// @ts-expect-error compress is a boolean
encode(1, { compress: 1 });
// @ts-expect-error bigintsAsStrings is a boolean
decode(bytes, { bigintsAsStrings: 'yes' });
// @ts-expect-error decode takes bytes
decode('131,97,1');

void same;
void fromArray;
