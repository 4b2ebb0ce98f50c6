// Whether two types are the same type, not merely assignable one to the
// other: `const same: Equal<typeof x, T> = true` compiles only when x has
// exactly the type T.
export type Equal<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
