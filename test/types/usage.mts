// Compiled with tsc --noEmit as an ES module: the declarations must accept
// ordinary use, values typed by interfaces and classes, and options that may
// be undefined, and refuse what the add-on refuses.
import etf, { decode, encode, pack, unpack, type Encodable, type Term } from 'etf-napi';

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
declare const maybe: boolean | undefined;
decode(bytes, { bigintsAsStrings: maybe });
encode(user, { compress: maybe });

// @ts-expect-error functions are refused
encode(() => 1);
// @ts-expect-error classes are functions
encode(Point);
// @ts-expect-error symbols are refused
encode(Symbol('s'));
// @ts-expect-error a function inside an object literal is refused
encode({ callback: () => 1 });
// @ts-expect-error compress is a boolean
encode(1, { compress: 1 });
// @ts-expect-error bigintsAsStrings is a boolean
decode(bytes, { bigintsAsStrings: 'yes' });
// @ts-expect-error no such option
decode(bytes, { bigintAsStrings: true });
// @ts-expect-error no such option
encode(1, { compressed: true });
// @ts-expect-error decode takes bytes
decode('131,97,1');

void same;
void fromArray;
