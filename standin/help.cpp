/*
 * Holds the command's two fixed texts as constants with static storage, so a caller prints them as
 * they are and never frees them. Nothing is computed or filled in here: placeholders such as CP,
 * DP, DIR and N are printed literally. The long text is a raw string literal, so its line breaks
 * and indentation reach the terminal exactly as typed, and a closing parenthesis directly followed
 * by a double quote would end it early. Including the header matters for linking: a
 * namespace-scope const is private to its source file unless an extern declaration comes first. A
 * flag added or renamed has to be changed in both texts.
 */
#include "help.h"

namespace standin {

// Adjacent literals are joined by the compiler with nothing between them, so each piece carries
// its own \n; without one, two lines would run together. The seven spaces that open the second
// piece match the width of "usage: ", which lines up both command forms. The last line sends the
// reader to --help, so flag descriptions and defaults belong in the long text and this one stays
// at three lines. The optional parts here, such as [--port N], repeat the Usage section of the
// long text and have to stay the same as there.
const char* const kUsage =
    "usage: zelk-standin [--state-dir DIR] [--port N] [--data-port M] [--policy-builder PROGRAM]\n"
    "       zelk-standin exec [FLAGS] [--zelk PROGRAM] -- COMMAND [ARG...]\n"
    "Run zelk-standin --help for more.\n";

// What it refuses lists every refusal that exists because this is a stand-in (a test compares
// the list with the sources); refusals of bad requests are left out.
const char* const kHelp = R"(zelk-standin: a local stand-in for zelk's hosted service

The stand-in serves the Control Plane and the Data Plane on two loopback ports over one SQLite
database, so that zelk, its tests and agents run end to end on one machine. It proxies to real
upstreams, checks every credential on every request, and writes access logs and audit events.

Usage:
  zelk-standin [--state-dir DIR] [--port N] [--data-port M] [--policy-builder PROGRAM]
  zelk-standin exec [FLAGS] [--zelk PROGRAM] -- COMMAND [ARG...]
  zelk-standin --help

Start it:
  zelk-standin                       free ports, a temporary state directory removed at exit
  zelk-standin --state-dir .standin  keeps its objects in .standin across restarts
  zelk-standin exec -- zelk api list runs one command against a stand-in of its own

Once both ports accept connections, and not before, every route is ready. It then prints
  listening on http://127.0.0.1:CP
  data plane on http://127.0.0.1:DP
and, with a temporary state directory, "state in DIR, removed when the stand-in stops". Sign in
with "zelk login --server http://127.0.0.1:CP" (no browser: the stand-in signs in its one local
operator). SIGINT or SIGTERM stops it.

Flags:
  --state-dir DIR            keep the state in DIR, made when missing (default: a new temporary
                             directory, removed at exit); one stand-in at a time per directory
  --port N                   Control Plane port on 127.0.0.1 (default 0: any free port)
  --data-port M              Data Plane port on 127.0.0.1 (default 0: any free port)
  --policy-builder PROGRAM   the Policy builder that compiles Scripted Policies' TypeScript
                             (default: zelk-policy on PATH)
  --zelk PROGRAM             exec only: the zelk that signs in (default: the zelk beside
                             zelk-standin, else zelk on PATH)
  -h, --help                 show this help

exec:
  Starts a stand-in (free ports and a temporary state directory unless the flags say otherwise),
  waits until it is ready, signs zelk in to it in a new private ZELK_HOME (mode 0700), and runs
  COMMAND without a shell, with this environment:
    ZELK_HOME       the private home, holding the signed-in session
    ZELK_API_BASE   the Control Plane, http://127.0.0.1:CP
    ZELK_PROXY_URL  the Data Plane, http://127.0.0.1:DP
    ZELK_ADMIN_URL  the Data Plane, whose /readyz zelk doctor checks
  and without ZELK_CONTEXT, ZELK_SESSION_FILE, ZELK_SECRET_STORE_FILE, ZELK_SESSION_TOKEN,
  ZELK_API_KEY, ZELK_TEAM_ID, ZELK_INTERNAL_TOKEN, ZELK_INTERNAL_ACTOR_USER_ID, ZELK_TOKEN and
  ZELK_INVITATION_TOKEN, which would point zelk elsewhere. SIGINT and SIGTERM sent to exec are
  passed on to COMMAND. When COMMAND ends, the stand-in stops and the temporary directories are
  removed. Exit status: COMMAND's; 128 + N when signal N ended it; 127 when COMMAND is not found;
  126 when it cannot run; 125 when exec itself fails before COMMAND runs (a bad flag, a stand-in
  that cannot start, no zelk to sign in with, a failed sign-in). Nothing is printed on the way.

Files in the state directory:
  standin.db      the database (SQLite, write-ahead log in standin.db-wal and standin.db-shm)
  standin.key     the key that encrypts upstream secrets and credential manifests (mode 0600)
  standin.log     one line per request; never a token or a secret
  standin.pid     the process id, locked for as long as the stand-in runs
  standin.json    the process id and both URLs: {"pid", "control_plane_url", "data_plane_url"}
  exports/        access-log exports

Readiness:
  GET /api/system/readyz (Control Plane) and GET /readyz (Data Plane) answer 200
  {"status":"ready",...} while the database answers, 503 {"status":"unavailable"} otherwise.

What it implements:
  sign-in in local mode (one operator, who owns one Team) and User API Keys; the Team, its one
  member, usage and analytics computed from the access log; the general adapter; API Instances
  (create, update, test, rotate, enable, disable, delete); Clients and their bindings; credentials
  (setup manifests, render, groups, standalone credentials, revoke, extend); the Data Plane proxy
  and its client API; Structured and Scripted Policies (drafts, compile, tests, examples,
  conformance, publish, bindings); access logs (events, timeline, views, exports); audit events
  with filters, cursors and exports; health, readiness and version.

What it refuses (HTTP status and the error envelope's reason):
  501 billing_not_available     billing and plans: the stand-in takes no payments
  501 ai_not_available          AI Policy suggestions: the stand-in has no AI model
  501 single_operator           anything needing a second operator: invitations, membership
                                changes, ownership transfers, Team closure, more Teams, Member
                                access Grants
  409 only_team                 deleting the operator's only Team
  400 adapter_not_supported     any adapter but general
  400 preset_not_supported      API Instance test presets (the general adapter has none)
  503 policy_toolchain_missing  compiling a Scripted Policy where the Policy builder (Node.js
                                and the SDK's typescript package) cannot run
)";

}  // namespace standin
