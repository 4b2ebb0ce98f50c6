import { createRequire } from 'node:module';

const terms = createRequire(import.meta.url)('./terms.js');

export const {
  atom,
  tuple,
  float,
  format,
  parse,
  Atom,
  Tuple,
  Pid,
  Port,
  Reference,
  ExportFun,
  ImproperList,
  Float,
  Fun,
  BitBinary,
} = terms;
export default terms;
