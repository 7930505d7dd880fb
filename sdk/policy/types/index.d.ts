// Types of the Policy helpers. The same helpers are available as globals in every entry.

export type DecisionKind = "allow" | "deny" | "reply" | "patch" | "rate_limit";

export interface Decision {
  readonly decision: DecisionKind;
  readonly reason?: string;
  readonly [field: string]: unknown;
}

export interface PolicyContext {
  readonly adapter_id?: string;
  readonly method?: string;
  readonly route_mode?: string;
  readonly action?: string;
  readonly resource?: Readonly<Record<string, unknown>>;
  readonly client_instance?: Readonly<Record<string, unknown>>;
  readonly api_instance?: Readonly<Record<string, unknown>>;
  readonly request_origin?: Readonly<Record<string, unknown>>;
  readonly tags?: readonly string[];
  readonly [field: string]: unknown;
}

export interface PolicyRequest {
  readonly method?: string;
  readonly path?: string;
  readonly query?: Readonly<Record<string, string | readonly string[]>>;
  readonly headers?: Readonly<Record<string, string | readonly string[]>>;
  readonly body?: unknown;
  readonly [field: string]: unknown;
}

export type PolicyAPI = Readonly<Record<string, unknown>>;

export interface ReplyResponse {
  status: number;
  headers?: Record<string, string | string[]>;
  body?: unknown;
}

export interface Policy {
  decide(ctx: PolicyContext, api: PolicyAPI, request: PolicyRequest): Decision;
}

export function definePolicy(policy: Policy): Policy;
export function allow(reason?: string): Decision;
export function deny(reason: string): Decision;
export function reply(response: ReplyResponse, reason?: string): Decision;
export function patch(changes: Record<string, unknown>, reason?: string): Decision;
export function rateLimit(profile: string, reason?: string): Decision;
