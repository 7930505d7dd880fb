// The helpers for editors and local unit tests; built artifacts carry their own copy.
function decision(kind, reason, fields) {
  const result = { decision: kind };
  if (reason !== undefined) result.reason = String(reason);
  for (const [key, value] of Object.entries(fields ?? {})) if (value !== undefined) result[key] = value;
  return Object.freeze(result);
}

export function definePolicy(policy) {
  if (!policy || typeof policy.decide !== "function") {
    throw new TypeError("definePolicy requires an object with a decide(ctx, api, request) function");
  }
  return Object.freeze({ decide: policy.decide });
}
export const allow = (reason) => decision("allow", reason);
export const deny = (reason) => decision("deny", reason);
export const reply = (response, reason) => decision("reply", reason, { reply: response });
export const patch = (changes, reason) => decision("patch", reason, { patch: changes });
export const rateLimit = (profile, reason) => decision("rate_limit", reason, { profile });
