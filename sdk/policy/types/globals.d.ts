// The helpers as globals, so an entry may use them without importing them. Imports from
// "@zelk/policy-sdk" resolve to ./index.d.ts through the builder's path mapping.

declare const definePolicy: typeof import("./index").definePolicy;
declare const allow: typeof import("./index").allow;
declare const deny: typeof import("./index").deny;
declare const reply: typeof import("./index").reply;
declare const patch: typeof import("./index").patch;
declare const rateLimit: typeof import("./index").rateLimit;
