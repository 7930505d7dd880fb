// Commands: the tree, flag lookup through the ancestors, and the argument checks.
#include "cli/command.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "cli/suggestions.h"
#include "util/text.h"

namespace zelk::cli {

// Reports only the first argument: "zelk doctor foo bar" fails with unknown command "foo" for
// "zelk doctor".
ArgsCheck noArgs() {
    return [](const Command& cmd, const Args& args) -> Status {
        if (args.empty()) return {};
        // A pasted secret in the place of a word is never echoed back.
        const std::string shown = secretLookingCommandToken(args[0]) ? "<redacted>" : args[0];
        return Error(fmt::format("unknown command {} for {}", text::quote(shown), text::quote(cmd.commandPath())));
    };
}

// The size is cast to int so that it compares with `n` as a signed number. With n = 1, two
// arguments give "accepts 1 arg(s), received 2".
ArgsCheck exactArgs(int n) {
    return [n](const Command&, const Args& args) -> Status {
        if (static_cast<int>(args.size()) == n) return {};
        return Error(fmt::format("accepts {} arg(s), received {}", n, args.size()));
    };
}

ArgsCheck maximumNArgs(int n) {
    return [n](const Command&, const Args& args) -> Status {
        if (static_cast<int>(args.size()) <= n) return {};
        return Error(fmt::format("accepts at most {} arg(s), received {}", n, args.size()));
    };
}

ArgsCheck minimumNArgs(int n) {
    return [n](const Command&, const Args& args) -> Status {
        if (static_cast<int>(args.size()) >= n) return {};
        return Error(fmt::format("requires at least {} arg(s), only received {}", n, args.size()));
    };
}

// Both ends are included: rangeArgs(1, 2) passes one or two arguments and refuses none or three.
ArgsCheck rangeArgs(int min, int max) {
    return [min, max](const Command&, const Args& args) -> Status {
        const int got = static_cast<int>(args.size());
        if (got >= min && got <= max) return {};
        return Error(fmt::format("accepts between {} and {} arg(s), received {}", min, max, got));
    };
}

ArgsCheck arbitraryArgs() {
    return [](const Command&, const Args&) -> Status { return {}; };
}

// Without a space, find gives npos and substr keeps the whole text: "set NAME" gives "set",
// "doctor" gives "doctor".
std::string Command::name() const {
    const auto space = use.find(' ');
    return use.substr(0, space);
}

std::string Command::commandPath() const {
    if (parent_ == nullptr) return name();
    return parent_->commandPath() + " " + name();
}

Command& Command::root() { return parent_ == nullptr ? *this : parent_->root(); }
const Command& Command::root() const { return parent_ == nullptr ? *this : parent_->root(); }

// Does not build pending children, because the builders themselves call `add`. The returned
// reference survives later additions: the vector may move its pointers, but the command stays
// where it is on the heap.
Command& Command::add(std::unique_ptr<Command> child) {
    child->parent_ = this;
    children_.push_back(std::move(child));
    return *children_.back();
}

void Command::addChildrenLater(std::function<void(Command&)> build) {
    if (!pendingChildren_) {
        pendingChildren_ = std::move(build);
        return;
    }
    // The earlier builder is moved into the new function before the member is overwritten, so a
    // chain of any length runs in the order given.
    pendingChildren_ = [first = std::move(pendingChildren_), then = std::move(build)](Command& cmd) {
        first(cmd);
        then(cmd);
    };
}

// While children are pending, `fn` is queued behind their builder and so sees the children it
// adds.
void Command::withChildren(std::function<void(Command&)> fn) {
    if (pendingChildren_) {
        addChildrenLater(std::move(fn));
    } else {
        fn(*this);
    }
}

// The builder is taken out and the member cleared before the call. A builder that calls children()
// or findChild() on this command then finds nothing pending and does not start itself again. The
// explicit nullptr is needed because a moved-from std::function has no guaranteed state.
void Command::buildPendingChildren() const {
    if (!pendingChildren_) return;
    auto build = std::move(pendingChildren_);
    pendingChildren_ = nullptr;
    // Commands live on the heap and are never const objects: only this view of one is.
    build(const_cast<Command&>(*this));
}

// Names are tried across the children before any alias, so an alias can't hide a sibling's real
// name. With equal names the earlier child wins.
Command* Command::findChild(std::string_view word) const {
    buildPendingChildren();
    for (const auto& child : children_) {
        if (child->name() == word) return child.get();
    }
    for (const auto& child : children_) {
        for (const auto& alias : child->aliases) {
            if (alias == word) return child.get();
        }
    }
    return nullptr;
}

// Pending children are built first so that they are sorted too. A child added afterwards goes to
// the end until the next sort.
void Command::sortChildren() {
    buildPendingChildren();
    std::stable_sort(children_.begin(), children_.end(),
                     [](const auto& a, const auto& b) { return a->name() < b->name(); });
}

// Only a direct child of the root counts; a command named help deeper in the tree is an ordinary
// one.
bool Command::isHelpCommand() const { return parent_ != nullptr && parent_->parent_ == nullptr && name() == "help"; }

bool Command::hasAvailableChildren() const {
    buildPendingChildren();
    return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->isAvailable(); });
}

// isRunnable is asked first, so a command with its own run function doesn't have its pending
// children built just to be listed. One without it is available only through some available
// descendant.
bool Command::isAvailable() const {
    if (hidden || !deprecated.empty() || isHelpCommand()) return false;
    return isRunnable() || hasAvailableChildren();
}

const FlagErrorHook* Command::effectiveFlagErrorHook() const {
    for (const Command* c = this; c != nullptr; c = c->parent_) {
        if (c->flagErrorHook) return &c->flagErrorHook;
    }
    return nullptr;
}

// The set holds views of the flag names, which is sound because each flag is a separate heap
// object. The first flag seen with a name wins, so a local --output hides the root's --output.
std::vector<Flag*> Command::allFlags() const {
    std::vector<Flag*> out;
    std::unordered_set<std::string_view> seen;
    auto visit = [&](const FlagSet& set) {
        for (const auto& f : set.all()) {
            if (seen.insert(f->name).second) out.push_back(f.get());
        }
    };
    visit(flags_);
    for (const Command* c = this; c != nullptr; c = c->parent_) visit(c->persistentFlags_);
    return out;
}

// Must search in the same order as allFlags, or parsing and help could disagree on which flag a
// name means.
Flag* Command::lookupFlag(std::string_view name) {
    if (Flag* f = flags_.find(name)) return f;
    for (Command* c = this; c != nullptr; c = c->parent_) {
        if (Flag* f = c->persistentFlags_.find(name)) return f;
    }
    return nullptr;
}

const Flag* Command::lookupFlag(std::string_view name) const { return const_cast<Command*>(this)->lookupFlag(name); }

// Zero marks a flag without a shorthand, so without this test it would match the first such flag.
// Searching allFlags also keeps the letter of a shadowed flag from being found.
Flag* Command::lookupShorthand(char letter) {
    if (letter == 0) return nullptr;
    for (Flag* f : allFlags()) {
        if (f->shorthand == letter) return f;
    }
    return nullptr;
}

std::vector<const Flag*> Command::localFlags() const {
    std::vector<const Flag*> out;
    std::unordered_set<std::string_view> seen;
    for (const FlagSet* set : {&flags_, &persistentFlags_}) {
        for (const auto& f : set->all()) {
            if (seen.insert(f->name).second) out.push_back(f.get());
        }
    }
    return out;
}

// Seeded with the local names, so an ancestor's flag that this command redefines is not listed as
// inherited.
std::vector<const Flag*> Command::inheritedFlags() const {
    std::vector<const Flag*> out;
    std::unordered_set<std::string_view> seen;
    for (const Flag* f : localFlags()) seen.insert(f->name);
    for (const Command* c = parent_; c != nullptr; c = c->parent_) {
        for (const auto& f : c->persistentFlags_.all()) {
            if (seen.insert(f->name).second) out.push_back(f.get());
        }
    }
    return out;
}

bool Command::flagChanged(std::string_view name) const {
    const Flag* f = lookupFlag(name);
    return f != nullptr && f->changed;
}

// Copies the names at this moment; flags set later don't appear. It has to be built after parsing,
// as bindOptions does inside `run`.
FlagsGiven::FlagsGiven(const Command& cmd) {
    for (const Flag* f : cmd.allFlags()) {
        if (f->changed) names_.push_back(f->name);
    }
}

bool FlagsGiven::has(std::string_view name) const {
    return std::find(names_.begin(), names_.end(), name) != names_.end();
}

// Calling it again changes nothing, since the second call finds the flag. When -h already belongs
// to another flag, help gets only its long form.
void Command::ensureHelpFlag() {
    if (lookupFlag("help") != nullptr) return;
    const char shorthand = lookupShorthand('h') == nullptr ? 'h' : 0;
    flags_.addBool(&helpRequested_, "help", shorthand, false, "help for " + name());
}

std::unique_ptr<Command> newCommand(std::string use, std::string shortText, ArgsCheck args) {
    auto cmd = std::make_unique<Command>();
    cmd->use = std::move(use);
    cmd->shortText = std::move(shortText);
    cmd->args = std::move(args);
    return cmd;
}

// The reference from bindOptions can be dropped here: the function stored in `run` shares
// ownership of the empty record.
std::unique_ptr<Command> newCommand(std::string use, std::string shortText, ArgsCheck args,
                                    Status (*run)(Context&, const NoOptions&, const Args&)) {
    auto cmd = newCommand(std::move(use), std::move(shortText), std::move(args));
    bindOptions(*cmd, run);
    return cmd;
}

std::unique_ptr<Command> newGroup(std::string use, std::string shortText, std::vector<std::string> aliases) {
    auto cmd = std::make_unique<Command>();
    cmd->use = std::move(use);
    cmd->shortText = std::move(shortText);
    cmd->aliases = std::move(aliases);
    commandGroup(*cmd);
    return cmd;
}

}  // namespace zelk::cli
