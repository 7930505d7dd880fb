// Generated help: description, usage line, aliases, examples, commands and flags.
#include <algorithm>
#include <ostream>
#include <sstream>

#include "cli/command.h"
#include "util/text.h"

namespace zelk::cli {

namespace {

// A floor for the name column of the command list: shorter names are padded to 11, and a longer
// name widens the column for the whole list.
constexpr size_t kMinNamePadding = 11;

// An empty result means that no value name is shown, which is how flagUsages prints boolean flags
// as a bare "--name". The return after the switch covers a value outside the listed types.
std::string typeName(const Flag& f) {
    switch (f.type) {
        case FlagType::String:
            return "string";
        case FlagType::Bool:
            return "";
        case FlagType::Int64:
            return "int";
        case FlagType::Duration:
            return "duration";
        case FlagType::StringArray:
            return "stringArray";
        case FlagType::StringSlice:
            return "strings";
    }
    return "";
}

// A word in backquotes in the usage names the value ("read `FILE`" shows "--x FILE").
std::pair<std::string, std::string> valueNameAndUsage(const Flag& f) {
    // Both quotes must be present, otherwise the usage stays as written and the type name is used.
    // For "read `FILE`" open is 5 and close is 10, so the name is the 4 characters from 6 on.
    const auto open = f.usage.find('`');
    if (open != std::string::npos) {
        const auto close = f.usage.find('`', open + 1);
        if (close != std::string::npos) {
            std::string usage = f.usage;
            std::string name = usage.substr(open + 1, close - open - 1);
            // The closing quote goes first, because erasing the opening one would shift the
            // closing one a place to the left.
            usage.erase(close, 1);
            usage.erase(open, 1);
            return {name, usage};
        }
    }
    return {typeName(f), f.usage};
}

// Leaves out defaults that equal the type's zero value, compared as text: "", "0", "0s", "[]", or
// anything but "true" for a boolean. An Int64 default of "50" gives " (default 50)", while strings
// are also quoted.
std::string defaultSuffix(const Flag& f) {
    switch (f.type) {
        case FlagType::String:
            return f.defaultText.empty() ? "" : " (default " + text::quote(f.defaultText) + ")";
        case FlagType::Bool:
            return f.defaultText == "true" ? " (default true)" : "";
        case FlagType::Int64:
            return f.defaultText == "0" ? "" : " (default " + f.defaultText + ")";
        case FlagType::Duration:
            return f.defaultText == "0s" ? "" : " (default " + f.defaultText + ")";
        case FlagType::StringArray:
        case FlagType::StringSlice:
            return f.defaultText == "[]" ? "" : " (default " + f.defaultText + ")";
    }
    return "";
}

// Two aligned columns, flags sorted by name; hidden and deprecated ones left out.
std::string flagUsages(std::vector<const Flag*> flags) {
    // The vector is a copy, so removing and sorting here leaves the caller's list as it was.
    flags.erase(std::remove_if(flags.begin(), flags.end(), [](const Flag* f) { return !f->isVisible(); }), flags.end());
    std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
    std::vector<std::pair<std::string, std::string>> lines;
    size_t width = 0;
    for (const Flag* f : flags) {
        std::string left =
            f->shorthand != 0 ? std::string("  -") + f->shorthand + ", --" + f->name : "      --" + f->name;
        auto [valueName, usage] = valueNameAndUsage(*f);
        if (!valueName.empty()) left += " " + valueName;
        width = std::max(width, left.size());
        lines.emplace_back(std::move(left), usage + defaultSuffix(*f));
    }
    std::string out;
    for (const auto& [left, right] : lines) {
        // The widest left part gets three spaces and shorter ones get more. With "      --limit
        // int" (17) beside "      --view string" (19), the first gets 19 - 17 + 3 = 5 spaces and
        // both usages start after column 22.
        out += left + std::string(width - left.size() + 3, ' ');
        // Continuation lines of a multi-line usage line up with its first line.
        for (char c : right) {
            out += c;
            if (c == '\n') out += std::string(width + 3, ' ');
        }
        out += "\n";
    }
    return out;
}

// Trims the end only: the leading indent of the first flag line has to survive.
std::string trimTrailingSpace(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    return s;
}

// Checked before a heading is written, since flagUsages would return nothing for a list of hidden
// flags and leave the heading bare.
bool hasVisible(const std::vector<const Flag*>& flags) {
    return std::any_of(flags.begin(), flags.end(), [](const Flag* f) { return f->isVisible(); });
}

}  // namespace

// A use text that already holds "[flags]" keeps it where it stands; otherwise it is appended, so
// "list" becomes "list [flags]" after the parent's path.
std::string Command::useLine() const {
    std::string line = parent_ == nullptr ? use : parent_->commandPath() + " " + use;
    if (line.find("[flags]") == std::string::npos) line += " [flags]";
    return line;
}

// Each section after the usage starts with its own blank line and ends without a newline, so a
// skipped section leaves no gap. The text is gathered in a buffer and written to the stream in one
// go.
Status Command::printHelp(Context&, std::ostream& out) const {
    // Help always describes -h/--help, which the command accepts whether or not it runs.
    const_cast<Command*>(this)->ensureHelpFlag();
    std::ostringstream b;
    const std::string description = trimTrailingSpace(longText.empty() ? shortText : longText);
    if (!description.empty()) b << description << "\n\n";

    b << "Usage:";
    if (isRunnable()) b << "\n  " << useLine();
    if (hasAvailableChildren()) b << "\n  " << commandPath() << " [command]";

    if (!aliases.empty()) {
        b << "\n\nAliases:\n  " << name();
        for (const auto& a : aliases) b << ", " << a;
    }
    if (!example.empty()) b << "\n\nExamples:\n" << example;

    if (hasAvailableChildren()) {
        size_t pad = kMinNamePadding;
        // Measures unlisted children too. No listed name can then be longer than pad, which keeps
        // the unsigned pad - n.size() below from wrapping.
        for (const auto& c : children_) pad = std::max(pad, c->name().size());
        std::vector<const Command*> listed;
        for (const auto& c : children_) {
            // The help command is listed even when isAvailable() is false for it.
            if (c->isAvailable() || c->isHelpCommand()) listed.push_back(c.get());
        }
        std::sort(listed.begin(), listed.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
        b << "\n\nAvailable Commands:";
        for (const Command* c : listed) {
            const std::string n = c->name();
            b << "\n  " << n << std::string(pad - n.size(), ' ') << " " << c->shortText;
        }
    }
    const auto local = localFlags();
    if (hasVisible(local)) b << "\n\nFlags:\n" << trimTrailingSpace(flagUsages(local));
    const auto inherited = inheritedFlags();
    if (hasVisible(inherited)) b << "\n\nGlobal Flags:\n" << trimTrailingSpace(flagUsages(inherited));
    if (hasAvailableChildren()) {
        b << "\n\nUse \"" << commandPath() << " [command] --help\" for more information about a command.";
    }
    b << "\n";
    out << b.str();
    // Tested after the write, so a stream that fails here, or had failed before, is reported as an
    // error.
    if (!out) return Error("write help: output error");
    return {};
}

}  // namespace zelk::cli
