// Types of the Policy helpers. The same helpers are available as globals in every entry.

export type DecisionKind = "allow" | "deny" | "reply" | "patch" | "rate_limit";

export interface Decision {
  readonly decision: DecisionKind;
  readonly reason?: string;
  readonly [field: string]: unknown;
}

// What a Policy sees of the request's context: these nine names, always present (see RUNTIME.md).
export interface PolicyContext {
  readonly adapter_id: string;
  readonly method: string;
  readonly route_mode: string;
  readonly resource: Readonly<Record<string, unknown>>;
  readonly action: string;
  readonly client_instance: Readonly<Record<string, unknown>>;
  readonly api_instance: Readonly<Record<string, unknown>>;
  readonly request_origin: Readonly<Record<string, unknown>>;
  readonly tags: readonly string[];
}

export type FieldValues = Readonly<Record<string, string | readonly string[]>>;

export interface PolicyRequestBody {
  readonly present: boolean;
  readonly mode: "none" | "json" | "text" | "base64" | "omitted";
  readonly size: number;
  readonly declared_size: number | null;
  readonly value: unknown;
}

// The request, credentials and control headers removed; header names lower case.
export interface PolicyRequest {
  readonly method: string;
  readonly path: string;
  readonly query: FieldValues;
  readonly headers: FieldValues;
  readonly content_type: string;
  readonly body: PolicyRequestBody;
}

export interface RateLimitProfile {
  readonly limit: number;
  readonly window_seconds: number;
}

// The rule as stored: its action and parameters (rate-limit profiles under `profiles`).
export interface PolicyRule {
  readonly action: string;
  readonly parameters: Readonly<Record<string, unknown>> & {
    readonly profiles?: Readonly<Record<string, RateLimitProfile>>;
  };
}

export interface PolicyAPI {
  readonly adapter_id: string;
  readonly rule: PolicyRule;
}

export interface ReplyResponse {
  status: number;
  headers?: Record<string, string>;
  body?: unknown;
}

// The Structured patch shape.
export interface PatchChanges {
  set_headers?: Record<string, string>;
  set_query?: Record<string, string>;
}

export interface Policy {
  decide(ctx: PolicyContext, api: PolicyAPI, request: PolicyRequest): Decision;
}

export function definePolicy(policy: Policy): Policy;
export function allow(reason?: string): Decision;
export function deny(reason: string): Decision;
export function reply(response: ReplyResponse, reason?: string): Decision;
export function patch(changes: PatchChanges, reason?: string): Decision;
export function rateLimit(profile: string, reason?: string): Decision;
