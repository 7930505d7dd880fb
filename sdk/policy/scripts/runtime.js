// The helpers every Policy entry may use without importing them. This file is copied verbatim
// into each artifact, so it must stay a plain ES2020 script: no imports, no exports.
var __zelk_sdk = (function () {
  "use strict";
  function decision(kind, reason, fields) {
    var result = { decision: kind };
    if (reason !== undefined) result.reason = String(reason);
    if (fields) {
      for (var key in fields) {
        if (Object.prototype.hasOwnProperty.call(fields, key) && fields[key] !== undefined) result[key] = fields[key];
      }
    }
    return Object.freeze(result);
  }
  function definePolicy(policy) {
    if (!policy || typeof policy.decide !== "function") {
      throw new TypeError("definePolicy requires an object with a decide(ctx, api, request) function");
    }
    return Object.freeze({ decide: policy.decide });
  }
  function allow(reason) { return decision("allow", reason); }
  function deny(reason) { return decision("deny", reason); }
  function reply(response, reason) { return decision("reply", reason, { reply: response }); }
  function patch(changes, reason) { return decision("patch", reason, { patch: changes }); }
  function rateLimit(profile, reason) { return decision("rate_limit", reason, { profile: profile }); }
  return Object.freeze({
    definePolicy: definePolicy, allow: allow, deny: deny, reply: reply, patch: patch, rateLimit: rateLimit,
  });
})();
var definePolicy = __zelk_sdk.definePolicy;
var allow = __zelk_sdk.allow;
var deny = __zelk_sdk.deny;
var reply = __zelk_sdk.reply;
var patch = __zelk_sdk.patch;
var rateLimit = __zelk_sdk.rateLimit;
