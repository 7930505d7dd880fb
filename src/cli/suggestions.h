// Command groups, unknown commands and flags with "Did you mean?" suggestions, and the
// secret-looking words that are never echoed back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace zelk::cli {

struct commandSuggestion {
    std::string name;
    int score = 0;  // lower is closer
};

// The flag-error hook of every command: adds flag suggestions to "unknown flag: " errors.
Error commandFlagSuggestionError(const Command& cmd, const Error& err);

// Up to three available child names close to `word`, closest first, then by name.
std::vector<std::string> fuzzyChildSuggestions(const Command& cmd, std::string_view word);

// Up to three visible long flag names of `cmd` (own, then inherited) close to `name`.
std::vector<std::string> fuzzyFlagSuggestions(const Command& cmd, std::string_view name);

// 0 when either is a prefix of the other (the name trimmed and lower-cased), else the edit distance.
int fuzzyNameScore(std::string_view typed, std::string_view name);

// Edit distance over Unicode code points.
int levenshteinDistance(std::string_view a, std::string_view b);

// Long, random-looking or token-prefixed words that may be a pasted secret.
bool secretLookingCommandToken(std::string_view text);

// Over the whole tree, parents before children: suggestion distance 2, the flag-error hook,
// children sorted by name.
void configureCommandSuggestions(Command& cmd);

}  // namespace zelk::cli
