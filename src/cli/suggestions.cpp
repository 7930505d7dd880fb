/*
 * Turns mistyped subcommands and flags into errors that offer close matches.
 * configureCommandSuggestions installs the flag hook through the command tree, while commandGroup
 * gives a command an argument check that rejects unknown words. Both paths first ask
 * secretLookingCommandToken whether the word may be matched, then collect candidate names, score
 * them with scoreWithin and let bestNames order and cut the list. Typed words must be lower-cased
 * before scoring, because scoreWithin normalizes only the candidate name.
 */
#include "cli/suggestions.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "util/text.h"

namespace zelk::cli {

namespace {

constexpr size_t kMaxSuggestions = 3;
constexpr std::string_view kRedacted = "<redacted>";
constexpr std::string_view kDidYouMean = "\n\nDid you mean?\n";

// Longer words may differ by more edits: 9 code points allow 2, and 10 allow 3.
int scoreThreshold(std::string_view typed) { return text::codePointCount(typed) >= 10 ? 3 : 2; }

// fuzzyNameScore when it is within `threshold`, else nothing. The edit distance is never smaller
// than the difference in length, so far longer or shorter words are dismissed without computing it;
// this keeps a pasted megabyte from costing a megabyte times every name.
std::optional<int> scoreWithin(std::string_view typed, std::string_view name, int threshold) {
    // Only the name is normalized here; `typed` must arrive trimmed and lower-cased. A prefix
    // match in either direction scores 0 before any length check, so "acc" still finds
    // "access-log" despite the seven missing letters.
    const std::string n = text::toLower(text::trim(name));
    if (text::startsWith(typed, n) || text::startsWith(n, typed)) return 0;
    const auto a = static_cast<long>(text::codePointCount(typed));
    const auto b = static_cast<long>(text::codePointCount(n));
    if (std::abs(a - b) > threshold) return std::nullopt;
    const int score = levenshteinDistance(typed, n);
    if (score > threshold) return std::nullopt;
    return score;
}

// Ties on score are broken by name, which makes the order of the suggestions repeatable. The
// vector is taken by value so that it can be sorted and its names moved out.
std::vector<std::string> bestNames(std::vector<commandSuggestion> candidates) {
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& x, const auto& y) { return x.score != y.score ? x.score < y.score : x.name < y.name; });
    std::vector<std::string> names;
    for (auto& c : candidates) {
        if (names.size() == kMaxSuggestions) break;
        names.push_back(std::move(c.name));
    }
    return names;
}

std::string shownWord(std::string_view word) {
    return secretLookingCommandToken(word) ? std::string(kRedacted) : std::string(word);
}

}  // namespace

// The argument check accepts only an empty list, and running the group by itself prints its help.
// Returns the same command so that calls can be chained.
Command& commandGroup(Command& cmd) {
    cmd.args = [](const Command& c, const Args& args) { return commandGroupArgs(c, args); };
    cmd.run = [](Context& ctx, Command& self, const Args&) { return self.printHelp(ctx, *ctx.out); };
    return cmd;
}

// No arguments is valid; any first word is an error, with or without suggestions. Under a group
// with a child "list", typing "lsit abc" offers the group's path followed by "list abc", because
// the remaining arguments are repeated after the corrected name.
Status commandGroupArgs(const Command& cmd, const Args& args) {
    if (args.empty()) return {};
    const std::string word = text::trim(args[0]);
    const bool secret = secretLookingCommandToken(word);
    std::string message = fmt::format("unknown command {} for {}", text::quote(secret ? kRedacted : word),
                                      text::quote(cmd.commandPath()));
    // Stops before matching, so a word replaced by the placeholder gets no suggestions.
    if (secret) return Error(message);
    const auto suggestions = fuzzyChildSuggestions(cmd, word);
    if (suggestions.empty()) return Error(message);

    std::string rest;
    for (size_t i = 1; i < args.size(); ++i) {
        rest += ' ';
        // Later arguments are checked one by one, so a secret-looking one appears as the
        // placeholder in the suggested command line.
        rest += shownWord(args[i]);
    }
    message += kDidYouMean;
    for (const auto& name : suggestions) message += "  " + cmd.commandPath() + " " + name + rest + "\n";
    // Each suggestion line ends in a newline; the last one is dropped so that the message does not
    // end in one.
    message.pop_back();
    return Error(message);
}

// Recognizes the error by its text, so kUnknownFlag must match the wording of the flag parser.
// Whatever gives no suggestion returns the error unchanged.
Error commandFlagSuggestionError(const Command& cmd, const Error& err) {
    static constexpr std::string_view kUnknownFlag = "unknown flag: ";
    const std::string& text = err.message();
    const auto at = text.find(kUnknownFlag);
    if (at == std::string::npos) return err;
    std::string name = text::trim(std::string_view(text).substr(at + kUnknownFlag.size()));
    // "--ouput" becomes "ouput". With nothing but dashes the search returns npos, which erases the
    // whole string and leads to the early return below.
    name.erase(0, name.find_first_not_of('-'));
    if (name.empty() || secretLookingCommandToken(name)) return err;
    const auto suggestions = fuzzyFlagSuggestions(cmd, name);
    if (suggestions.empty()) return err;

    std::string message = text + std::string(kDidYouMean);
    for (const auto& s : suggestions) message += "  " + cmd.commandPath() + " --" + s + "\n";
    message.pop_back();
    return Error(message);
}

// A child's score is the best among its name and aliases, but the suggestion shows its main name:
// "lsit" scores 0 through an alias "ls" and is offered as "list".
std::vector<std::string> fuzzyChildSuggestions(const Command& cmd, std::string_view word) {
    const std::string typed = text::toLower(text::trim(word));
    // An empty word is a prefix of every name and would score 0 against all of them.
    if (typed.empty()) return {};
    const int threshold = scoreThreshold(typed);

    std::vector<const Command*> children;
    for (const auto& c : cmd.children()) children.push_back(c.get());
    // Sorts a list of pointers, leaving the command's own order of children alone.
    std::stable_sort(children.begin(), children.end(), [](auto* a, auto* b) { return a->name() < b->name(); });

    std::vector<commandSuggestion> candidates;
    for (const Command* child : children) {
        if (!child->isAvailable()) continue;
        std::optional<int> best = scoreWithin(typed, child->name(), threshold);
        for (const auto& alias : child->aliases) {
            auto s = scoreWithin(typed, alias, threshold);
            if (s && (!best || *s < *best)) best = s;
        }
        if (best) candidates.push_back({child->name(), *best});
    }
    return bestNames(std::move(candidates));
}

std::vector<std::string> fuzzyFlagSuggestions(const Command& cmd, std::string_view name) {
    const std::string typed = text::toLower(name);
    const int threshold = scoreThreshold(name);
    std::vector<commandSuggestion> candidates;
    std::unordered_set<std::string> visited;
    auto visit = [&](const Flag* f) {
        // Visibility is tested before the name is recorded, so a hidden local flag does not block
        // a visible inherited one of the same name. Otherwise the first flag seen with a name
        // wins.
        if (!f->isVisible() || !visited.insert(f->name).second) return;
        if (auto s = scoreWithin(typed, f->name, threshold)) candidates.push_back({f->name, *s});
    };
    for (const Flag* f : cmd.localFlags()) visit(f);
    for (const Flag* f : cmd.inheritedFlags()) visit(f);
    return bestNames(std::move(candidates));
}

// The same rule as scoreWithin but without a limit, so distant names get their full distance.
int fuzzyNameScore(std::string_view typed, std::string_view name) {
    const std::string n = text::toLower(text::trim(name));
    if (text::startsWith(typed, n) || text::startsWith(n, typed)) return 0;
    return levenshteinDistance(typed, n);
}

// Keeps one row of the usual table. For "list" and "lst" the row goes 0 1 2 3, 1 0 1 2, 2 1 1 2, 3
// 2 1 2, 4 3 2 1, and the last entry gives distance 1.
int levenshteinDistance(std::string_view a, std::string_view b) {
    std::u32string x = text::toCodePoints(a);
    std::u32string y = text::toCodePoints(b);
    if (x.size() < y.size()) std::swap(x, y);  // one row of the shorter length
    std::vector<int> row(y.size() + 1);
    for (size_t j = 0; j <= y.size(); ++j) row[j] = static_cast<int>(j);
    for (size_t i = 1; i <= x.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= y.size(); ++j) {
            // Saves the value from the previous row before it is overwritten; it becomes
            // `diagonal` for the next column.
            const int above = row[j];
            const int cost = x[i - 1] == y[j - 1] ? 0 : 1;
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row[y.size()];
}

// Sizes are in bytes after trimming. From 65 on any word counts, and a listed prefix counts at any
// length and in any case. Between 32 and 64 a word counts only if it consists of letters, digits,
// '-' and '_', so a dot or slash in a 40-byte word makes it ordinary.
bool secretLookingCommandToken(std::string_view raw) {
    const std::string token = text::trim(raw);
    if (token.size() >= 65) return true;
    for (std::string_view prefix : {"zelk_", "bearer_", "sk_"}) {
        if (text::startsWithFold(token, prefix)) return true;
    }
    if (token.size() < 32) return false;
    for (size_t i = 0; i < token.size();) {
        const text::Rune r = text::decodeRune(token, i);
        const bool allowed = r.value == '-' || r.value == '_' || (r.valid && text::isUnicodeLetterOrDigit(r.value));
        if (!allowed) return false;
        // Advances by the decoded length, since a code point can take several bytes.
        i += r.length;
    }
    return true;
}

void configureCommandSuggestions(Command& cmd) {
    cmd.suggestionDistance = 2;
    cmd.flagErrorHook = commandFlagSuggestionError;
    // Children built on demand are configured as they are built.
    cmd.withChildren([](Command& self) {
        self.sortChildren();
        // Each child gets the same hook and its own callback, which carries the setup down to
        // deeper levels.
        for (const auto& child : self.children()) configureCommandSuggestions(*child);
    });
}

}  // namespace zelk::cli
