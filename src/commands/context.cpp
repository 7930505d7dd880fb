/*
 * Lists, shows, selects, edits, renames and deletes the named contexts of the CLI configuration. A
 * context entry refers to its server and account by name, and those live in separate maps, so
 * several contexts can share one. Each handler loads the configuration, works on the loaded value
 * and prints a JSON result. Use, set, rename and delete write it back once, after their last
 * check, so an earlier error leaves the stored one as it was. They also keep the current context
 * on an existing entry: use checks the name, rename carries it along and delete refuses it.
 */
#include "commands/context.h"

#include <charconv>
#include <istream>
#include <string>
#include <vector>

#include "cli/suggestions.h"
#include "output/write.h"
#include "store/config.h"
#include "util/text.h"

namespace zelk::commands {

namespace {

using store::CLIConfigFileData;
using store::CLIContextEntry;

// An empty field means that runSet keeps what the context already has.
struct SetOptions {
    std::string server;
    std::string account;
    std::string team;
    std::string teamName;
};

std::vector<std::string> contextNames(const CLIConfigFileData& config) {
    std::vector<std::string> names;
    for (const auto& [name, entry] : config.contexts) names.push_back(name);  // map order is byte order
    return names;
}

bool hasContext(const CLIConfigFileData& config, const std::string& name) { return config.contexts.count(name) > 0; }

Error missingContext(const std::string& name) { return Error("context " + text::quote(name) + " does not exist"); }

Status runList(Context& ctx, const cli::NoOptions&, const cli::Args&) {
    auto config = store::loadCLIConfig(ctx);
    if (!config) return config.error();
    Json items = Json::array();
    for (const auto& name : contextNames(*config)) {
        const CLIContextEntry& entry = config->contexts.at(name);
        items.push_back({{"current", name == config->currentContext ? "*" : ""},
                         {"name", name},
                         {"server", store::contextServerURL(*config, name)},
                         {"account", entry.account},
                         {"team", entry.teamName},
                         {"team_id", entry.teamID}});
    }
    Json result = {{"current_context", config->currentContext}, {"items", std::move(items)}};
    return output::writeJSONWithHumanColumns(ctx, result, {"current", "name", "server", "account", "team", "team_id"});
}

Status runCurrent(Context& ctx, const cli::NoOptions&, const cli::Args&) {
    auto config = store::loadCLIConfig(ctx);
    if (!config) return config.error();
    // The first value is worked out from ctx as well as the configuration, the second is the
    // stored selection alone, so the two are printed separately.
    return output::writeJSON(
        ctx, {{"context", store::effectiveCLIContext(ctx, &*config)}, {"current_context", config->currentContext}});
}

Status runShow(Context& ctx, const cli::NoOptions&, const cli::Args& args) {
    auto config = store::loadCLIConfig(ctx);
    if (!config) return config.error();
    // A typed name is normalised in the same way as in set, rename and delete, so that it matches
    // the stored key.
    std::string name = args.empty() ? store::effectiveCLIContext(ctx, &*config) : store::normalizeCLIContext(args[0]);
    auto it = config->contexts.find(name);
    if (it == config->contexts.end()) return missingContext(name);
    const CLIContextEntry& entry = it->second;
    // Stays default-constructed when the entry names no known account; the context is still shown
    // then, instead of failing.
    store::CLIAccountEntry account;
    if (auto a = config->accounts.find(entry.account); a != config->accounts.end()) account = a->second;
    // The account's credential reference stays out: it names where a secret lives.
    return output::writeJSON(ctx, {{"name", name},
                                   {"current", name == config->currentContext},
                                   {"server", store::contextServerURL(*config, name)},
                                   {"account", entry.account},
                                   {"user_id", account.userID},
                                   {"email", account.email},
                                   {"team_id", entry.teamID},
                                   {"team_name", entry.teamName}});
}

// Plain decimal, with an optional sign.
std::optional<long long> parseSelection(const std::string& word) {
    std::string_view s = word;
    // std::from_chars does not accept a leading plus, so it is removed first. A minus is accepted:
    // "-1" gives -1, which the caller's range check turns down.
    if (s.starts_with('+')) s.remove_prefix(1);
    long long n = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // Comparing the end pointer rejects trailing characters: "2x" yields 2 but stops before the
    // "x". A number too large for long long is reported through ec.
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return n;
}

// The context `context use` selects: the normalised argument, the only context, or in
// interactive mode the one picked from a numbered list on standard error.
Result<std::string> selectCLIContext(Context& ctx, const CLIConfigFileData& config,
                                     const std::vector<std::string>& args) {
    // Returned without checking that the context exists; runUse does that.
    if (!args.empty()) return store::normalizeCLIContext(args[0]);
    std::vector<std::string> names = contextNames(config);
    if (names.empty()) return Error("no CLI contexts exist; create one with `zelk context set <name> --server <url>`");
    // A single context needs no question, so this also works in non-interactive mode.
    if (names.size() == 1) return names[0];
    if (!ctx.stdinIsCharDevice)
        return Error("context name is required in non-interactive mode; available: " + text::join(names, ", "));

    std::string prompt;
    // Numbers start at 1. With the contexts dev and prod the list reads "1. dev" and "2. prod",
    // and the answer 2 selects names[1], which is prod.
    for (size_t i = 0; i < names.size(); ++i) prompt += std::to_string(i + 1) + ". " + names[i] + "\n";
    prompt += "Select context: ";
    // Standard error keeps the prompt out of the JSON result on standard output. The flush matters
    // because the prompt does not end in a newline.
    if (ctx.err) {
        if (auto st = output::writeText(*ctx.err, prompt, "standard error"); !st) return st.error();
        ctx.err->flush();
    }
    std::string answer;
    // Reads one word, so surrounding blanks and line breaks do not matter; end of input counts as
    // an invalid selection.
    if (ctx.in == nullptr || !(*ctx.in >> answer)) return Error("invalid context selection");
    auto choice = parseSelection(answer);
    // The range is checked while the number is still signed, so 0 or a negative answer cannot wrap
    // round to a huge index below.
    if (!choice || *choice < 1 || *choice > static_cast<long long>(names.size()))
        return Error("invalid context selection");
    return names[static_cast<size_t>(*choice - 1)];
}

Status runUse(Context& ctx, const cli::NoOptions&, const cli::Args& args) {
    auto config = store::loadCLIConfig(ctx);
    if (!config) return config.error();
    auto name = selectCLIContext(ctx, *config, args);
    if (!name) return name.error();
    // Matters for a typed name; one taken from the list is known to exist.
    if (!hasContext(*config, *name))
        return Error("context " + text::quote(*name) + " does not exist; create it with `zelk context set " + *name +
                     " --server <url>`");
    config->currentContext = *name;
    if (auto st = store::writeCLIConfig(ctx, *config); !st) return st;
    return output::writeJSON(ctx, {{"context", *name}});
}

Status runSet(Context& ctx, const SetOptions& opts, const cli::Args& args) {
    auto config = store::loadCLIConfig(ctx);
    if (!config) return config.error();
    std::string name = store::normalizeCLIContext(args[0]);
    std::string previousServerURL = store::contextServerURL(*config, name);
    CLIContextEntry entry;
    // Starting from the stored entry is what makes set an update: flags that were not given keep
    // their old values. A new name starts with an empty entry.
    if (auto it = config->contexts.find(name); it != config->contexts.end()) entry = it->second;

    if (!text::trim(opts.server).empty()) {
        if (config->servers.count(opts.server)) {
            entry.server = opts.server;
        } else {
            // Any other value is a URL for a server entry named after the context.
            config->servers[name].url = store::normalizeServerURL(opts.server);
            entry.server = name;
        }
    }
    // An existing context that already has a server passes without --server.
    if (entry.server.empty()) return Error("--server is required when creating context " + text::quote(name));
    if (!text::trim(opts.account).empty()) {
        // Unlike a server, an account is not created here; it has to exist already.
        if (!config->accounts.count(opts.account))
            return Error("account " + text::quote(opts.account) + " does not exist; run `zelk login --context " + name +
                         " --server " + previousServerURL + "` first");
        entry.account = opts.account;
    }
    // The test looks at the untrimmed value: an empty one keeps the stored Team, while one of
    // blanks only passes and is trimmed to nothing, which clears it.
    if (!opts.team.empty()) entry.teamID = text::trim(opts.team);
    if (!opts.teamName.empty()) entry.teamName = text::trim(opts.teamName);

    // Up to here only the loaded configuration has changed, including a new server entry, so the
    // errors above leave nothing half written.
    config->contexts[name] = entry;
    if (auto st = store::writeCLIConfig(ctx, *config); !st) return st;
    return output::writeJSON(ctx, {{"context", name},
                                   {"server", store::contextServerURL(*config, name)},
                                   {"account", entry.account},
                                   {"team_id", entry.teamID}});
}

Status runRename(Context& ctx, const cli::NoOptions&, const cli::Args& args) {
    auto config = store::loadCLIConfig(ctx);
    if (!config) return config.error();
    std::string from = store::normalizeCLIContext(args[0]);
    std::string to = store::normalizeCLIContext(args[1]);
    auto it = config->contexts.find(from);
    if (it == config->contexts.end()) return missingContext(from);
    // Also refuses a rename to the same name, since that context is still in the map at this
    // point.
    if (hasContext(*config, to)) return Error("context " + text::quote(to) + " already exists");
    // Copied before the erase, which invalidates the iterator and destroys the entry it points to.
    CLIContextEntry entry = it->second;
    config->contexts.erase(it);
    config->contexts[to] = entry;
    // Without this the stored selection would name a context that is gone.
    if (config->currentContext == from) config->currentContext = to;
    if (auto st = store::writeCLIConfig(ctx, *config); !st) return st;
    return output::writeJSON(ctx, {{"context", to}});
}

Status runDelete(Context& ctx, const cli::NoOptions&, const cli::Args& args) {
    auto config = store::loadCLIConfig(ctx);
    if (!config) return config.error();
    std::string name = store::normalizeCLIContext(args[0]);
    // Deleting the selected context would leave the selection pointing at nothing, so another one
    // has to be chosen first.
    if (name == config->currentContext)
        return Error("cannot delete current context " + text::quote(name) + "; switch contexts first");
    if (!hasContext(*config, name)) return missingContext(name);
    // The context's server, account and stored credentials stay.
    config->contexts.erase(name);
    if (auto st = store::writeCLIConfig(ctx, *config); !st) return st;
    return output::writeJSON(ctx, {{"deleted", name}});
}

std::unique_ptr<cli::Command> newSetCommand() {
    auto cmd = cli::newCommand("set <name>", "Create or update a context", cli::exactArgs(1));
    auto& opts = cli::bindOptions(*cmd, runSet);
    cmd->flags().addString(&opts.server, "server", 0, "", "server name or URL");
    cmd->flags().addString(&opts.account, "account", 0, "", "existing account name");
    cmd->flags().addString(&opts.team, "team", 0, "", "default Team id");
    cmd->flags().addString(&opts.teamName, "team-name", 0, "", "display name for the default Team");
    return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> newContextCommand() {
    auto group = cli::newGroup("context", "Manage server, account, and Team contexts", {"ctx"});
    // The children are added to the parent passed to the callback, which captures nothing and so
    // does not depend on the local group pointer.
    group->addChildrenLater([](cli::Command& parent) {
        auto list = cli::newCommand("list", "List contexts", cli::noArgs(), runList);
        list->aliases = {"ls"};
        parent.add(std::move(list));
        parent.add(cli::newCommand("current", "Print the current context", cli::noArgs(), runCurrent));
        parent.add(cli::newCommand("show [name]", "Show one redacted context", cli::maximumNArgs(1), runShow));
        parent.add(cli::newCommand("use [name]", "Select the current context", cli::maximumNArgs(1), runUse));
        // Has its own builder because set is the one subcommand here with flags to bind; the
        // others take cli::NoOptions.
        parent.add(newSetCommand());
        parent.add(cli::newCommand("rename <old> <new>", "Rename a context", cli::exactArgs(2), runRename));
        parent.add(cli::newCommand("delete <name>", "Delete a context without deleting credentials", cli::exactArgs(1),
                                   runDelete));
    });
    return group;
}

}  // namespace zelk::commands
