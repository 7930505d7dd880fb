// Shell completion. The scripts for bash, zsh, fish and PowerShell all call the hidden
// `__complete` command with the words typed so far, so completion always follows the real tree.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace zelk::cli {

// What `__complete` prints after its candidates, as ":<bits>" on the last line.
enum CompletionDirective : int {
    kCompleteDefault = 0,     // the shell may fall back to file names
    kCompleteError = 1,       // nothing to offer
    kCompleteNoSpace = 2,     // no space after the candidate (e.g. "--output=")
    kCompleteNoFileComp = 4,  // do not fall back to file names
};

struct Completions {
    std::vector<std::string> candidates;  // "word" or "word\tdescription"
    int directive = kCompleteDefault;
};

// Candidates for the last of `words` (the words after the program name; the last one is the
// word being completed and may be empty). With a Context, a positional argument that has a
// completer is completed by it too, after the global flags typed on the line (--context,
// --server, ...) have been set; without one such an argument offers nothing.
Completions completeWords(Command& root, const Args& words, Context* ctx = nullptr);

// Adds `help`, `completion` and the hidden `__complete` to the root unless they exist.
void addDefaultCommands(Command& root);

std::string bashCompletionScript(const std::string& program);
std::string zshCompletionScript(const std::string& program);
std::string fishCompletionScript(const std::string& program);
std::string powershellCompletionScript(const std::string& program);

}  // namespace zelk::cli
