import { createRequire } from 'node:module';

const errors = createRequire(import.meta.url)('./errors.js');

export const { errorInfo } = errors;
export default errors;
