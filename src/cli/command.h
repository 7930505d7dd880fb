// The command layer: a tree of commands with typed flags, argument checks, generated help
// and shell completion. Its messages and flag forms are part of the program's contract.
//
// A command family builds each command from an options record and a run function:
//
//     struct ShowOptions { std::string client; };
//     Status runShow(Context& ctx, const ShowOptions& opts, const cli::Args& args);
//
//     auto cmd = cli::newCommand("show <client_id>", "Show a Client", cli::maximumNArgs(1));
//     auto& opts = cli::bindOptions(*cmd, runShow);
//     cmd->flags().addString(&opts.client, "client", 0, "", "client id");
//
// and each group with cli::newGroup, adding its children in order. Flags parse into the options
// record before `run` is called. A record that must tell a flag's default from the same value
// typed by the user holds a `cli::FlagsGiven given;` member, filled before each run:
//
//     struct UpdateOptions { int64_t revision = 0; cli::FlagsGiven given; };
//     if (opts.given.has("revision")) ...
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"
#include "util/error.h"

namespace zelk::cli {

class Command;
using Args = std::vector<std::string>;

// StringArray takes each use whole; StringSlice also splits each use at its commas.
enum class FlagType { String, Bool, Int64, Duration, StringArray, StringSlice };

struct Flag {
    std::string name;
    char shorthand = 0;  // 0: none
    FlagType type = FlagType::String;
    std::string usage;
    std::string defaultText;  // the default as help prints it
    bool hidden = false;
    std::string deprecated;  // non-empty: hidden from help, warns when used
    bool required = false;   // "required flag(s) ... not set" when absent
    bool changed = false;    // set on the command line
    // Values offered by shell completion for this flag (for example "human", "json").
    std::vector<std::string> valueCompletions;

    // Exactly one target is set, matching `type`.
    std::string* stringTarget = nullptr;
    bool* boolTarget = nullptr;
    int64_t* int64Target = nullptr;
    std::chrono::nanoseconds* durationTarget = nullptr;
    std::vector<std::string>* arrayTarget = nullptr;  // StringArray and StringSlice

    bool isBool() const { return type == FlagType::Bool; }
    // Visible in help and suggestions.
    bool isVisible() const { return !hidden && deprecated.empty(); }
    // Parses `value` into the target; the error reads
    // `invalid argument "x" for "-n, --limit" flag: ...`.
    Status set(std::string_view value);
    // "-o, --output" or "--server", as messages name the flag.
    std::string displayName() const;
};

class FlagSet {
public:
    // Each adder stores the default into the target at once and returns the flag for further settings.
    Flag& addString(std::string* target, std::string name, char shorthand, std::string defaultValue, std::string usage);
    Flag& addBool(bool* target, std::string name, char shorthand, bool defaultValue, std::string usage);
    Flag& addInt64(int64_t* target, std::string name, char shorthand, int64_t defaultValue, std::string usage);
    Flag& addDuration(std::chrono::nanoseconds* target, std::string name, char shorthand,
                      std::chrono::nanoseconds defaultValue, std::string usage);
    Flag& addStringArray(std::vector<std::string>* target, std::string name, char shorthand, std::string usage);
    // "--client a,b --client c" gives {"a", "b", "c"}.
    Flag& addStringSlice(std::vector<std::string>* target, std::string name, char shorthand, std::string usage);

    Flag* find(std::string_view name);
    const Flag* find(std::string_view name) const;
    Flag* findShorthand(char letter);
    // In registration order.
    const std::vector<std::unique_ptr<Flag>>& all() const { return flags_; }

private:
    Flag& add(std::string name, char shorthand, FlagType type, std::string usage);
    std::vector<std::unique_ptr<Flag>> flags_;
};

// Argument check: returns an error with the user-facing message when the arguments do not fit.
using ArgsCheck = std::function<Status(const Command&, const Args&)>;
using RunFunc = std::function<Status(Context&, Command&, const Args&)>;
using FlagErrorHook = std::function<Error(const Command&, const Error&)>;
// Completes one positional argument with values that only the run time knows (the ids of the
// current context's objects, say): the candidates for `typed`, as "word" or "word\tdescription",
// given the positional arguments typed before it. It prints nothing and cannot fail: finding
// nothing to offer is its only failure.
using ArgCompleter = std::function<std::vector<std::string>(Context&, const Args& before, const std::string& typed)>;

ArgsCheck noArgs();                     // "unknown command %q for %q"
ArgsCheck exactArgs(int n);             // "accepts %d arg(s), received %d"
ArgsCheck maximumNArgs(int n);          // "accepts at most %d arg(s), received %d"
ArgsCheck minimumNArgs(int n);          // "requires at least %d arg(s), only received %d"
ArgsCheck rangeArgs(int min, int max);  // "accepts between %d and %d arg(s), received %d"
ArgsCheck arbitraryArgs();

class Command {
public:
    std::string use;  // first word is the name: "set NAME"
    std::string shortText;
    std::string longText;
    std::string example;
    std::vector<std::string> aliases;
    bool hidden = false;
    std::string deprecated;
    ArgsCheck args;  // empty: any arguments
    RunFunc run;     // empty: not runnable (prints its help)
    // Called with every flag-parsing error; empty: the nearest ancestor's hook applies.
    FlagErrorHook flagErrorHook;
    int suggestionDistance = 2;
    // The command receives every argument as given, flags included (no -h/--help either).
    bool disableFlagParsing = false;
    // Shell completion of the positional arguments, by position; a missing or empty completer
    // offers nothing for its position. Help does not show them.
    std::vector<ArgCompleter> argCompleters;

    std::string name() const;
    // "zelk context set"
    std::string commandPath() const;
    // The usage line of help: "zelk context set NAME [flags]".
    std::string useLine() const;
    Command* parent() const { return parent_; }
    Command& root();
    const Command& root() const;

    Command& add(std::unique_ptr<Command> child);
    // Adds children when they are first needed (listing, lookup by name, help, completion), so
    // that a command line builds only the branch it runs. `build` adds them with `add`; it runs
    // once, after any builders given before it.
    void addChildrenLater(std::function<void(Command&)> build);
    // Calls `fn` once the children exist: now if nothing is pending, else right after they are built.
    void withChildren(std::function<void(Command&)> fn);
    const std::vector<std::unique_ptr<Command>>& children() const {
        buildPendingChildren();
        return children_;
    }
    // The child with this name or alias, or null.
    Command* findChild(std::string_view nameOrAlias) const;
    // Sorts children by name (help and suggestions see them sorted).
    void sortChildren();

    bool isRunnable() const { return static_cast<bool>(run); }
    bool isAvailable() const;  // not hidden, not deprecated, not help; runnable or has available children
    bool hasAvailableChildren() const;
    bool isHelpCommand() const;
    const FlagErrorHook* effectiveFlagErrorHook() const;

    FlagSet& flags() { return flags_; }                      // local
    FlagSet& persistentFlags() { return persistentFlags_; }  // inherited by descendants
    const FlagSet& flags() const { return flags_; }
    const FlagSet& persistentFlags() const { return persistentFlags_; }
    // Local flags, then persistent flags of this command and its ancestors; a name
    // already seen hides the same name further up.
    Flag* lookupFlag(std::string_view name);
    const Flag* lookupFlag(std::string_view name) const;
    Flag* lookupShorthand(char letter);
    // Every flag this command accepts, in lookup order, shadowed names left out.
    std::vector<Flag*> allFlags() const;
    std::vector<const Flag*> inheritedFlags() const;
    std::vector<const Flag*> localFlags() const;  // local + own persistent
    // Whether the flag was set on the command line.
    bool flagChanged(std::string_view name) const;

    // Adds the -h/--help flag unless a flag named help exists. `execute` does this for the
    // command it runs; help output does it for the command it describes.
    void ensureHelpFlag();
    bool helpRequested() const { return helpRequested_; }

    // Writes this command's help to `out`.
    Status printHelp(Context& ctx, std::ostream& out) const;

private:
    void buildPendingChildren() const;

    Command* parent_ = nullptr;
    std::vector<std::unique_ptr<Command>> children_;
    mutable std::function<void(Command&)> pendingChildren_;
    FlagSet flags_;
    FlagSet persistentFlags_;
    bool helpRequested_ = false;
};

// The options record of a command without flags of its own.
struct NoOptions {};

// The names of the flags set on the command line, as the run function of an options record sees them.
class FlagsGiven {
public:
    FlagsGiven() = default;
    explicit FlagsGiven(const Command& cmd);

    bool has(std::string_view name) const;

private:
    std::vector<std::string> names_;
};

// A runnable command with its use line ("show <client_id>"), short help and argument check.
std::unique_ptr<Command> newCommand(std::string use, std::string shortText, ArgsCheck args);
// The same for a command without flags of its own, running `run`.
std::unique_ptr<Command> newCommand(std::string use, std::string shortText, ArgsCheck args,
                                    Status (*run)(Context&, const NoOptions&, const Args&));
// A command group: run bare it prints its help; an unknown subcommand fails with suggestions.
std::unique_ptr<Command> newGroup(std::string use, std::string shortText, std::vector<std::string> aliases = {});
// Makes an existing command a group (see newGroup).
Command& commandGroup(Command& cmd);
// The argument check of every group: no arguments pass; otherwise "unknown command %q for %q"
// with up to three suggestions.
Status commandGroupArgs(const Command& cmd, const Args& args);

// Gives the command a fresh options record and makes `run` call `fn` with it. The record lives
// as long as the command; flags are bound to its members through the returned reference, and a
// `given` member learns which flags were set before `fn` is called.
template <class Options>
Options& bindOptions(Command& cmd, Status (*fn)(Context&, const Options&, const Args&)) {
    auto opts = std::make_shared<Options>();
    cmd.run = [opts, fn](Context& ctx, Command& self, const Args& args) {
        if constexpr (requires { opts->given = FlagsGiven(self); }) opts->given = FlagsGiven(self);
        return fn(ctx, *opts, args);
    };
    return *opts;
}

// Finds the command named by the leading words, parses its flags, checks its arguments and runs it.
// Adds the standard `help` and `completion` commands and `-h/--help` to every command.
Status execute(Command& root, Context& ctx, const Args& args);

// The command named by the leading words of `args` (names or aliases; flags and their values
// skipped) and the arguments left for it, flags included, in their order.
std::pair<Command*, Args> findCommand(Command& root, const Args& args);

// The flag that the flag word `arg` (such as "--output" or "-qo") names when that flag takes the
// next argument as its value; null otherwise (inline values, booleans, unknown flags).
Flag* flagTakingNextArg(Command& cmd, std::string_view arg);
// Whether the search for the command skips the word after the flag word `arg` as its value:
// known flags that take a value, and unknown "--name" or "-x" (whose command is not found yet,
// so "zelk client --client ID show" still finds `show`).
bool searchSkipsNextArg(Command& cmd, std::string_view arg);

// Parses a duration such as "90m", "1m30s", "1.5s", "300ms".
Result<std::chrono::nanoseconds> parseDuration(std::string_view text);
// Prints a duration the way help shows defaults: "2h0m0s", "1.5s", "0s".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace zelk::cli
