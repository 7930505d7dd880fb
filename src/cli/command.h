// The command layer: a tree of commands with typed flags, argument checks, generated help
// and shell completion. Its messages and flag forms are part of the program's contract.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/context.h"
#include "util/error.h"

namespace zelk::cli {

class Command;
using Args = std::vector<std::string>;

enum class FlagType { String, Bool, Int64, Duration, StringArray };

struct Flag {
    std::string name;
    char shorthand = 0;  // 0: none
    FlagType type = FlagType::String;
    std::string usage;
    std::string defaultText;  // the default as help prints it
    bool hidden = false;
    std::string deprecated;  // non-empty: hidden from help, warns when used
    bool changed = false;    // set on the command line

    // Exactly one target is set, matching `type`.
    std::string* stringTarget = nullptr;
    bool* boolTarget = nullptr;
    int64_t* int64Target = nullptr;
    std::chrono::nanoseconds* durationTarget = nullptr;
    std::vector<std::string>* arrayTarget = nullptr;
};

class FlagSet {
public:
    // Each adder stores the default into the target at once and returns the flag for further settings.
    Flag& addString(std::string* target, std::string name, char shorthand, std::string defaultValue,
                    std::string usage);
    Flag& addBool(bool* target, std::string name, char shorthand, bool defaultValue, std::string usage);
    Flag& addInt64(int64_t* target, std::string name, char shorthand, int64_t defaultValue, std::string usage);
    Flag& addDuration(std::chrono::nanoseconds* target, std::string name, char shorthand,
                      std::chrono::nanoseconds defaultValue, std::string usage);
    Flag& addStringArray(std::vector<std::string>* target, std::string name, char shorthand,
                         std::string usage);

    Flag* find(std::string_view name);
    const Flag* find(std::string_view name) const;
    Flag* findShorthand(char letter);
    // In registration order.
    const std::vector<std::unique_ptr<Flag>>& all() const { return flags_; }

private:
    std::vector<std::unique_ptr<Flag>> flags_;
};

// Argument check: returns an error with the user-facing message when the arguments do not fit.
using ArgsCheck = std::function<Status(const Command&, const Args&)>;
using RunFunc = std::function<Status(Context&, Command&, const Args&)>;
using FlagErrorHook = std::function<Error(const Command&, const Error&)>;

ArgsCheck noArgs();                 // "unknown command %q for %q"
ArgsCheck exactArgs(int n);         // "accepts %d arg(s), received %d"
ArgsCheck maximumNArgs(int n);      // "accepts at most %d arg(s), received %d"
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
    RunFunc run;     // empty: not runnable
    FlagErrorHook flagErrorHook;
    int suggestionDistance = 2;

    std::string name() const;
    // "zelk context set"
    std::string commandPath() const;
    Command* parent() const { return parent_; }
    Command& root();

    Command& add(std::unique_ptr<Command> child);
    const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
    // Sorts children by name once (help and suggestions see them sorted).
    void sortChildren();

    bool isRunnable() const { return static_cast<bool>(run); }
    bool isAvailable() const;  // not hidden, not deprecated, not help; runnable or has available children

    FlagSet& flags() { return flags_; }                      // local
    FlagSet& persistentFlags() { return persistentFlags_; }  // inherited by descendants
    const FlagSet& flags() const { return flags_; }
    const FlagSet& persistentFlags() const { return persistentFlags_; }
    // Local flags, then persistent flags of this command and its ancestors; a name
    // already seen hides the same name further up.
    Flag* lookupFlag(std::string_view name);
    std::vector<const Flag*> inheritedFlags() const;
    std::vector<const Flag*> localFlags() const;  // local + own persistent
    // Whether the flag was set on the command line.
    bool flagChanged(std::string_view name) const;

    // Writes this command's help to `out`.
    Status printHelp(Context& ctx, std::ostream& out) const;

private:
    Command* parent_ = nullptr;
    std::vector<std::unique_ptr<Command>> children_;
    FlagSet flags_;
    FlagSet persistentFlags_;
};

// Finds the command named by the leading words, parses its flags, checks its arguments and runs it.
// Adds the standard `help` and `completion` commands and `-h/--help` to every command.
Status execute(Command& root, Context& ctx, const Args& args);

// Parses a duration such as "90m", "1m30s", "1.5s", "300ms".
Result<std::chrono::nanoseconds> parseDuration(std::string_view text);
// Prints a duration the way help shows defaults: "2h0m0s", "1.5s", "0s".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace zelk::cli
