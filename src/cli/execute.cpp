// Running one command line: find the command, parse its flags, check its arguments, run it.
#include <ostream>

#include <fmt/format.h>

#include "cli/command.h"
#include "cli/completion.h"
#include "cli/suggestions.h"
#include "util/text.h"

namespace zelk::cli {

namespace {

// Takes a command line from raw words to a running command. execute() lets findCommand() walk down
// the command tree and split off the words that name commands; runCommand() then parses the
// remaining words against the flags of the command found. Parsing writes each value straight into
// its target through Flag::set() and marks the flag as changed, and the required-flag check relies
// on that mark afterwards. The search and the parser each decide whether a flag consumes the next
// word, so their rules have to agree.
bool looksLikeFlag(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// A flag word as error messages show it: a pasted secret is never echoed back.
std::string shownFlagWord(std::string_view arg) {
    return secretLookingCommandToken(arg.substr(1)) ? "-<redacted>" : std::string(arg);
}

struct ParseState {
    Command& cmd;
    Context& ctx;
    Args positionals;
};

void warnIfDeprecated(ParseState& st, const Flag& flag) {
    if (!flag.deprecated.empty() && st.ctx.err != nullptr) {
        *st.ctx.err << "Flag --" << flag.name << " has been deprecated, " << flag.deprecated << "\n";
    }
}

// Sets the flag; on success returns `used`, the number of following arguments the value took.
Result<size_t> setFlag(ParseState& st, Flag& flag, std::string_view value, size_t used) {
    auto status = flag.set(value);
    if (!status) return status.error();
    // Warns only after the value was accepted, so a rejected value yields the error alone.
    warnIfDeprecated(st, flag);
    return used;
}

// "--name", "--name=value", "--name value". Returns how many following arguments were used.
Result<size_t> parseLong(ParseState& st, std::string_view arg, const Args& args, size_t next) {
    const auto body = arg.substr(2);
    const auto eq = body.find('=');
    const std::string name(body.substr(0, eq));
    Flag* flag = st.cmd.lookupFlag(name);
    if (flag == nullptr) return Error("unknown flag: --" + name);
    // The '=' form is handled before the flag type matters, so "--verbose=false" can switch a bool
    // off and "--name=" passes an empty value.
    if (eq != std::string_view::npos) return setFlag(st, *flag, body.substr(eq + 1), 0);
    // A bool does not take the following word: in "--verbose false" the word "false" stays a
    // positional.
    if (flag->isBool()) return setFlag(st, *flag, "true", 0);
    if (next >= args.size()) return Error("flag needs an argument: --" + name);
    return setFlag(st, *flag, args[next], 1);
}

// "-q", "-qv", "-ojson", "-o json", "-o=json". Returns how many following arguments were used.
Result<size_t> parseShortGroup(ParseState& st, std::string_view arg, const Args& args, size_t next) {
    const auto letters = arg.substr(1);
    // Bool letters are set one by one until a letter needs a value, and that one takes the rest of
    // the word. With a bool q and a string o, "-qojson" sets q to true and o to "json". Letters
    // ahead of a failing one stay set.
    for (size_t i = 0; i < letters.size(); ++i) {
        const char letter = letters[i];
        Flag* flag = st.cmd.lookupShorthand(letter);
        if (flag == nullptr) {
            return Error(fmt::format("unknown shorthand flag: {} in {}", text::quote(std::string(1, letter)),
                                     text::quote(shownFlagWord(arg))));
        }
        const auto rest = letters.substr(i + 1);
        if (!rest.empty() && rest[0] == '=') return setFlag(st, *flag, rest.substr(1), 0);
        if (flag->isBool()) {
            if (auto s = setFlag(st, *flag, "true", 0); !s) return s;
            continue;
        }
        if (!rest.empty()) return setFlag(st, *flag, rest, 0);
        if (next >= args.size()) {
            return Error(fmt::format("flag needs an argument: {} in {}", text::quote(std::string(1, letter)),
                                     text::quote(shownFlagWord(arg))));
        }
        return setFlag(st, *flag, args[next], 1);
    }
    return size_t{0};
}

// Parses every flag of `args` into its target and returns the positional arguments.
Result<Args> parseFlags(Command& cmd, Context& ctx, const Args& args) {
    ParseState st{cmd, ctx, {}};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Tested before looksLikeFlag(), which would accept "--" too. The marker itself is dropped
        // and every word after it becomes positional, dashes or not.
        if (arg == "--") {
            st.positionals.insert(st.positionals.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        if (!looksLikeFlag(arg)) {
            st.positionals.push_back(arg);
            continue;
        }
        auto used =
            text::startsWith(arg, "--") ? parseLong(st, arg, args, i + 1) : parseShortGroup(st, arg, args, i + 1);
        if (!used) return used.error();
        // Steps over a value taken from the next word; the loop's own increment then passes the
        // flag itself.
        i += *used;
    }
    return std::move(st.positionals);
}

Status checkRequiredFlags(const Command& cmd) {
    std::vector<std::string> missing;
    // A default value does not satisfy a required flag, while typing that same value does. All
    // gaps are collected first so that one error names them together.
    for (const Flag* f : cmd.allFlags()) {
        if (f->required && !f->changed) missing.push_back(text::quote(f->name));
    }
    if (missing.empty()) return {};
    return Error("required flag(s) " + text::join(missing, ", ") + " not set");
}

Status runCommand(Command& cmd, Context& ctx, const Args& args) {
    // Such a command gets its words untouched, "--help" and "--" included, and none of the checks
    // below apply to it.
    if (cmd.disableFlagParsing) return cmd.run ? cmd.run(ctx, cmd, args) : Status{};
    // Has to precede parseFlags(), which rejects every flag that lookup does not know.
    cmd.ensureHelpFlag();
    auto positionals = parseFlags(cmd, ctx, args);
    if (!positionals) {
        // The hook's own status replaces the parse error, so the hook decides how the failure
        // ends.
        if (const FlagErrorHook* hook = cmd.effectiveFlagErrorHook()) return (*hook)(cmd, positionals.error());
        return positionals.error();
    }
    // Help comes ahead of the argument and required-flag checks, so it can be asked for on an
    // otherwise incomplete line.
    if (cmd.helpRequested() || !cmd.isRunnable()) return cmd.printHelp(ctx, *ctx.out);
    if (!cmd.deprecated.empty() && ctx.err != nullptr) {
        *ctx.err << "Command " << text::quote(cmd.name()) << " is deprecated, " << cmd.deprecated << "\n";
    }
    // The argument count is judged before the required flags, so a surplus argument is named as such.
    if (cmd.args) {
        if (auto s = cmd.args(cmd, *positionals); !s) return s;
    }
    if (auto s = checkRequiredFlags(cmd); !s) return s;
    return cmd.run(ctx, cmd, *positionals);
}

}  // namespace

// Tells whether the word after `arg` is that flag's value, without setting anything. It follows
// parseLong() and parseShortGroup(): with a bool q and a string o, "-qo" yields o, whereas
// "-ojson" and "--output=json" already hold their value and yield null.
Flag* flagTakingNextArg(Command& cmd, std::string_view arg) {
    if (!looksLikeFlag(arg)) return nullptr;
    if (text::startsWith(arg, "--")) {
        const auto body = arg.substr(2);
        if (body.find('=') != std::string_view::npos) return nullptr;
        Flag* f = cmd.lookupFlag(body);
        return f != nullptr && !f->isBool() ? f : nullptr;
    }
    // Shorthand group: the first letter that takes a value takes the rest of the word or the next one.
    const auto letters = arg.substr(1);
    for (size_t i = 0; i < letters.size(); ++i) {
        Flag* f = cmd.lookupShorthand(letters[i]);
        if (f == nullptr) return nullptr;
        if (!f->isBool()) return i + 1 == letters.size() ? f : nullptr;
    }
    return nullptr;
}

// During the command search an unknown flag may belong to a subcommand not reached yet, so
// "--name" or "-x" is assumed to take a value. Otherwise that value could be mistaken for a
// command name.
bool searchSkipsNextArg(Command& cmd, std::string_view arg) {
    if (!looksLikeFlag(arg) || arg == "--") return false;
    if (flagTakingNextArg(cmd, arg) != nullptr) return true;
    if (text::startsWith(arg, "--")) {
        const auto body = arg.substr(2);
        return body.find('=') == std::string_view::npos && cmd.lookupFlag(body) == nullptr;
    }
    return arg.size() == 2 && cmd.lookupShorthand(arg[1]) == nullptr;
}

// Returns the deepest matching command and the other words in their original order. For "--server
// x get pods", with get a child of the root, the result is get with "--server x pods". The first
// plain word that matches no child ends the search, so later words are not tried as commands.
std::pair<Command*, Args> findCommand(Command& root, const Args& args) {
    Command* cmd = &root;
    Args rest;
    bool searching = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            // The "--" is kept in the rest because parseFlags() still needs it to stop reading
            // flags.
            rest.insert(rest.end(), args.begin() + static_cast<long>(i), args.end());
            break;
        }
        if (looksLikeFlag(arg)) {
            rest.push_back(arg);
            if (searching && searchSkipsNextArg(*cmd, arg) && i + 1 < args.size()) rest.push_back(args[++i]);
            continue;
        }
        if (searching) {
            if (Command* child = cmd->findChild(arg)) {
                cmd = child;
                continue;
            }
            searching = false;
        }
        rest.push_back(arg);
    }
    return {cmd, std::move(rest)};
}

Status execute(Command& root, Context& ctx, const Args& args) {
    // Must run before the search, or "help" and "completion" would not be found as children.
    addDefaultCommands(root);
    auto [cmd, rest] = findCommand(root, args);
    return runCommand(*cmd, ctx, rest);
}

}  // namespace zelk::cli
