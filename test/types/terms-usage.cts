// Compiled with tsc --noEmit as CommonJS: `require` gives the exports
// object, whose classes are types too; named and default imports work.
import terms = require('etf-napi/terms');
import termsDefault from 'etf-napi/terms';
import { tuple, type Atom } from 'etf-napi/terms';

const ok: terms.Atom = terms.atom('ok');
const again: Atom = termsDefault.atom('ok');
const t: terms.Tuple = tuple(ok, again, new terms.Float(1));
const text: string = terms.format(t, { width: 40 });

// @ts-expect-error atom names are strings
terms.atom(1);

const local: terms.Fun = new terms.Fun('m', 0, new Uint8Array(16), 1, 1, 7, new terms.Pid('a@b', 1, 0, 0), []);
const bits: terms.BitBinary = new terms.BitBinary(new Uint8Array([1]), 1);

void [text, local, bits];
