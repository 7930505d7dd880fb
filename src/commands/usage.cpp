/*
 * Builds the "usage" command group and the read commands under it. The run functions turn their
 * options into a request path and pass it, with the team, to controlplane::httpGetPathWithOwner,
 * whose Status they return unchanged. Only the activity command does work before the request: it
 * checks its time bounds and adds them as a query. The children are built in a callback that
 * captures nothing, so it does not depend on newUsageCommand still running.
 */
#include "commands/usage.h"

#include "commands/access_log.h"
#include "commands/shared/ids.h"
#include "controlplane/routines.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {

namespace {

struct TeamOptions {
    std::string team;
};

// Empty since or until means the bound was not given; the values stay as typed until runActivity
// trims them.
struct ActivityOptions {
    std::string team;
    std::string since;
    std::string until;
};

Status runGatewayRequests(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    return controlplane::httpGetPathWithOwner(ctx, "/api/usage/gateway-requests", opts.team);
}

Status runDataTransfer(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    return controlplane::httpGetPathWithOwner(ctx, "/api/usage/data-transfer", opts.team);
}

Status runActivity(Context& ctx, const ActivityOptions& opts, const cli::Args&) {
    // Bad bounds end the command here, before any request is sent. This command has no values for
    // the last two arguments, so they stay empty.
    if (auto st = validateAccessLogTimeFlags(opts.since, opts.until, "", ""); !st) return st;
    url::Values query;
    // A blank bound is left out of the query instead of being sent as an empty value. With neither
    // bound the path stays "/api/usage/activity", without a question mark.
    if (auto since = text::trim(opts.since); !since.empty()) query["since"] = {since};
    if (auto until = text::trim(opts.until); !until.empty()) query["until"] = {until};
    std::string path = "/api/usage/activity";
    // The service applies the defaults (the start of the UTC month, now) to what is left out.
    if (!query.empty()) {
        path += '?';
        path += url::encodeValues(query);
    }
    return controlplane::httpGetPathWithOwner(ctx, path, opts.team);
}

}  // namespace

std::unique_ptr<cli::Command> newUsageCommand() {
    auto group = cli::newGroup("usage", "Inspect reconciled Team usage or measured activity");
    group->addChildrenLater([](cli::Command& parent) {
        auto requests = newCommandForTeam("gateway-requests", "Show reconciled current-month Gateway Request usage",
                                          cli::noArgs(), runGatewayRequests)
                            .command;
        requests->aliases = {"requests"};
        requests->longText =
            "Show the reconciled Gateway Request total of the current cycle, the estimated remaining quantity, its "
            "freshness and the enforcement state. The reconciled total may lag behind requests that were already "
            "accepted.\n\nTeam Owner and Admin may read it; Member uses 'zelk usage activity'.";
        parent.add(std::move(requests));

        auto transfer = newCommandForTeam("data-transfer", "Show reconciled current-cycle Data Transfer usage",
                                          cli::noArgs(), runDataTransfer)
                            .command;
        transfer->aliases = {"transfer"};
        transfer->longText =
            "Show the reconciled logical upload and response bytes of the current cycle, the allowance, the estimated "
            "remaining bytes, their freshness and the enforcement state. V0 has no synchronous reservation balance.";
        parent.add(std::move(transfer));

        // Unlike its siblings this command also needs the options record, because its extra flags
        // write into it.
        auto [activity, opts] = newCommandForTeam(
            "activity", "Summarize measured request activity for the current UTC month", cli::noArgs(), runActivity);
        activity->longText =
            "Summarize terminal request activity. Team Owner/Admin receive Team scope; Member receives only activity "
            "from "
            "their own Member-issued credentials on currently granted Clients. Values are measured and not billing "
            "reconciliation.";
        // The flag is given the address of the field, so the record behind opts has to outlive
        // parsing. Flags must also be added before the move below, which leaves activity empty.
        activity->flags().addString(&opts.since, "since", 0, "",
                                    "RFC3339 lower timestamp bound (defaults to UTC month start)");
        activity->flags().addString(&opts.until, "until", 0, "", "RFC3339 upper timestamp bound (defaults to now)");
        parent.add(std::move(activity));
    });
    return group;
}

}  // namespace zelk::commands
