// The standard `help` and `completion` commands, the hidden `__complete`, and the shell scripts.
#include "cli/completion.h"

#include <ostream>

#include "cli/suggestions.h"
#include "util/text.h"

namespace zelk::cli {

namespace {

std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// A tab separates word and description, the form the shell scripts split on. Only the first line
// of the description is kept because each candidate must fill exactly one output line.
std::string withDescription(const std::string& word, const std::string& description) {
    const std::string d = firstLine(description);
    return d.empty() ? word : word + "\t" + d;
}

// Appends to `out` and leaves the directive to the caller. Calling children() builds this
// command's pending children, and no deeper level unless isAvailable has to look there.
void completeChildren(const Command& cmd, const std::string& prefix, Completions& out) {
    for (const auto& child : cmd.children()) {
        // isAvailable is false for the help command, so it is let through by name here; hidden and
        // deprecated commands stay out.
        if (!child->isAvailable() && !child->isHelpCommand()) continue;
        const std::string name = child->name();
        if (text::startsWith(name, prefix)) {
            out.candidates.push_back(withDescription(name, child->shortText));
            continue;
        }
        // An alias is offered only when it, and not the name, fits what was typed ("ct" -> "ctx").
        for (const auto& alias : child->aliases) {
            if (text::startsWith(alias, prefix)) out.candidates.push_back(withDescription(alias, child->shortText));
        }
    }
}

// Typing "-" offers both forms, such as --output and -o, while "--o" can match only long names.
// Hidden and deprecated flags are skipped.
void completeFlagNames(Command& cmd, const std::string& prefix, Completions& out) {
    // Comes before the loop: without it --help would be missing, because the flag is otherwise
    // added only to a command that is run or described.
    cmd.ensureHelpFlag();
    for (const Flag* f : cmd.allFlags()) {
        if (!f->isVisible()) continue;
        const std::string longForm = "--" + f->name;
        if (text::startsWith(longForm, prefix)) out.candidates.push_back(withDescription(longForm, f->usage));
        if (f->shorthand != 0 && !text::startsWith(prefix, "--")) {
            const std::string shortForm = std::string("-") + f->shorthand;
            if (text::startsWith(shortForm, prefix)) out.candidates.push_back(withDescription(shortForm, f->usage));
        }
    }
    out.directive = kCompleteNoFileComp;
}

// `lead` is the part of the word already typed before the value. For "--output=j" it is
// "--output=", and the candidate becomes "--output=json", so the shell can replace the whole word.
// It is empty when the value is a word of its own.
void completeFlagValues(const Flag& f, const std::string& prefix, const std::string& lead, Completions& out) {
    for (const auto& v : f.valueCompletions) {
        if (text::startsWith(v, prefix)) out.candidates.push_back(lead + v);
    }
    // A flag without known values may well take a path, so the shell keeps its own file completion
    // for it.
    out.directive = f.valueCompletions.empty() ? kCompleteDefault : kCompleteNoFileComp;
}

Status printScript(Context& ctx, const std::string& script) {
    *ctx.out << script;
    // Tested after the write: a stream already in a failed state becomes an error, which
    // exitStatus turns into status 1.
    if (!*ctx.out) return Error("write completion script: output error");
    return {};
}

// `script` is one of the generator functions, which take the program name and return the whole
// script text.
std::unique_ptr<Command> newShellCompletionCommand(const std::string& shell, std::string longText,
                                                   std::string (*script)(const std::string&)) {
    auto cmd = std::make_unique<Command>();
    cmd->use = shell;
    cmd->shortText = "Generate the autocompletion script for " + shell;
    cmd->longText = std::move(longText);
    cmd->args = noArgs();
    // The name is read from the root when the command runs, so the script always completes the
    // program whose tree this command belongs to.
    cmd->run = [script](Context& ctx, Command& self, const Args&) {
        return printScript(ctx, script(self.root().name()));
    };
    return cmd;
}

// The help texts stay laid out as the lines they print.
// clang-format off
std::unique_ptr<Command> newCompletionCommand(const std::string& program) {
    auto cmd = std::make_unique<Command>();
    cmd->use = "completion";
    cmd->shortText = "Generate the autocompletion script for the specified shell";
    cmd->longText = "Generate the autocompletion script for " + program +
                    " for the specified shell.\n"
                    "See each sub-command's help for details on how to use the generated script.";
    commandGroup(*cmd);
    cmd->add(newShellCompletionCommand(
        "bash",
        "Generate the autocompletion script for the bash shell.\n\n"
        "To load completions in your current shell session:\n\n"
        "\tsource <(" + program + " completion bash)\n\n"
        "To load completions for every new session, write the script to your bash-completion directory:\n\n"
        "\t" + program + " completion bash > ~/.local/share/bash-completion/completions/" + program + "\n",
        bashCompletionScript));
    cmd->add(newShellCompletionCommand(
        "zsh",
        "Generate the autocompletion script for the zsh shell.\n\n"
        "To load completions in your current shell session:\n\n"
        "\tsource <(" + program + " completion zsh)\n\n"
        "To load completions for every new session, write the script as _" + program +
            " into a directory of your $fpath:\n\n"
        "\t" + program + " completion zsh > \"${fpath[1]}/_" + program + "\"\n",
        zshCompletionScript));
    cmd->add(newShellCompletionCommand(
        "fish",
        "Generate the autocompletion script for the fish shell.\n\n"
        "To load completions in your current shell session:\n\n"
        "\t" + program + " completion fish | source\n\n"
        "To load completions for every new session:\n\n"
        "\t" + program + " completion fish > ~/.config/fish/completions/" + program + ".fish\n",
        fishCompletionScript));
    cmd->add(newShellCompletionCommand(
        "powershell",
        "Generate the autocompletion script for powershell.\n\n"
        "To load completions in your current shell session:\n\n"
        "\t" + program + " completion powershell | Out-String | Invoke-Expression\n\n"
        "To load completions for every new session, add the output of the above command to your profile.\n",
        powershellCompletionScript));
    // Puts the shells in name order, whatever order they were added in: bash, fish, powershell,
    // zsh.
    cmd->sortChildren();
    return cmd;
}
// clang-format on

std::unique_ptr<Command> newHelpCommand(const std::string& program) {
    auto cmd = std::make_unique<Command>();
    cmd->use = "help [command]";
    cmd->shortText = "Help about any command";
    cmd->longText = "Help provides help for any command in the application.\nSimply type " + program +
                    " help [path to command] for full details.";
    // Follows the words down from the root with findChild, so aliases work as they do on a command
    // line. No words at all leaves the root as the target and prints its help.
    cmd->run = [](Context& ctx, Command& self, const Args& args) -> Status {
        Command* target = &self.root();
        for (const auto& word : args) {
            target = target->findChild(word);
            if (target == nullptr) {
                // The message repeats the whole path, not just the word that failed, so each word
                // is checked for looking like a secret first. "zelk help context foo" reports
                // "context foo".
                std::vector<std::string> shown;
                for (const auto& a : args) shown.push_back(secretLookingCommandToken(a) ? "<redacted>" : a);
                return Error("unknown help topic " + text::quote(text::join(shown, " ")));
            }
        }
        return target->printHelp(ctx, *ctx.out);
    };
    return cmd;
}

// The program's side of the contract with the shell scripts. Each candidate is one line, then a
// final line holds a colon and the directive. Changing this form means changing all four scripts.
std::unique_ptr<Command> newCompleteCommand() {
    auto cmd = std::make_unique<Command>();
    cmd->use = "__complete [words...]";
    cmd->shortText = "Print the completion candidates for a command line";
    cmd->hidden = true;
    // The words belong to the command line being completed. Parsed here, a word such as --output
    // would be taken as a flag of this command instead of reaching completeWords.
    cmd->disableFlagParsing = true;
    cmd->run = [](Context& ctx, Command& self, const Args& args) -> Status {
        Args words = args;
        // PowerShell cannot pass an empty word to a program; its script passes "" instead.
        if (!words.empty() && words.back() == "\"\"") words.back().clear();
        // Works on the same tree that is running this command, so the candidates follow the real
        // commands and flags.
        const Completions c = completeWords(self.root(), words, &ctx);
        for (const auto& line : c.candidates) *ctx.out << line << "\n";
        *ctx.out << ":" << c.directive << "\n";
        return {};
    };
    return cmd;
}

}  // namespace

// Replays the words before the last one to find the command, the flag awaiting a value and the
// positionals, then completes the last word. With a null `ctx` no argument completer is called.
// Parsing problems are not reported; an unknown word just leads to fewer candidates.
Completions completeWords(Command& root, const Args& words, Context* ctx) {
    const std::string current = words.empty() ? std::string() : words.back();
    Command* cmd = &root;
    bool searching = true;
    bool afterDashDash = false;
    // At most one of `pending` and `skipNext` is set after a flag word, and the next word clears
    // both.
    Flag* pending = nullptr;  // the flag whose value the next word is
    bool skipNext = false;    // the next word is the value of an unknown flag
    Args positionals;
    // Values typed for the global flags: the command line's own context, server or Team.
    std::vector<std::pair<Flag*, std::string>> globalValues;
    // Compares the flag itself, not its name: a command's own --team that shadows the global one
    // must not change the context. A null flag, the case of a skipped value, is ignored.
    auto noteValue = [&](Flag* f, std::string value) {
        if (f != nullptr && root.persistentFlags().find(f->name) == f) globalValues.emplace_back(f, std::move(value));
    };
    // Leaves out the last word, which is still being typed. Written as i + 1 < size because size -
    // 1 would wrap around for an empty list.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string& w = words[i];
        // Comes before the other tests, since a value is taken whatever it looks like: after
        // --context, even a word starting with a dash is the value.
        if (pending != nullptr || skipNext) {
            noteValue(pending, w);
            pending = nullptr;
            skipNext = false;
            continue;
        }
        if (!afterDashDash && w == "--") {
            afterDashDash = true;
            continue;
        }
        // A lone "-" is too short to be a flag and goes on as an ordinary word.
        if (!afterDashDash && w.size() > 1 && w[0] == '-') {
            // For "--team=abc" the "=" is at 6, so the name is the 4 characters from 2, "team",
            // and the value is "abc".
            if (const auto eq = w.find('='); text::startsWith(w, "--") && eq != std::string::npos) {
                noteValue(cmd->lookupFlag(std::string_view(w).substr(2, eq - 2)), w.substr(eq + 1));
            }
            pending = flagTakingNextArg(*cmd, w);
            // An unknown flag may belong to a subcommand not reached yet, so its next word is
            // skipped only while the search goes on. Once the command is settled, that word counts
            // as a positional.
            skipNext = pending == nullptr && searching && searchSkipsNextArg(*cmd, w);
            continue;
        }
        // The first word that names no child ends the search for good. In "client show abc list",
        // "list" is then a positional even if some command has that name.
        if (searching) {
            if (Command* child = cmd->findChild(w)) {
                cmd = child;
                continue;
            }
            searching = false;
        }
        positionals.push_back(w);
    }

    Completions out;
    // The flag before the cursor still wants its value, so only its values are offered, even if
    // the word starts with a dash.
    if (pending != nullptr) {
        completeFlagValues(*pending, current, "", out);
        return out;
    }
    // For "--output=j" the lookup uses "output", the prefix is "j" and the lead is "--output=". An
    // unknown flag gives no candidates.
    if (!afterDashDash && text::startsWith(current, "--") && current.find('=') != std::string::npos) {
        const auto eq = current.find('=');
        if (const Flag* f = cmd->lookupFlag(std::string_view(current).substr(2, eq - 2))) {
            completeFlagValues(*f, current.substr(eq + 1), current.substr(0, eq + 1), out);
        }
        return out;
    }
    if (!afterDashDash && text::startsWith(current, "-")) {
        completeFlagNames(*cmd, current, out);
        return out;
    }
    // The words after help name commands, yet help has no children of its own, so the loop above
    // left them in `positionals`.
    if (cmd->isHelpCommand()) {
        // "help context li": complete command names below the words typed after help.
        Command* target = &root;
        for (const auto& w : positionals) {
            target = target->findChild(w);
            if (target == nullptr) return out;
        }
        completeChildren(*target, current, out);
        out.directive = kCompleteNoFileComp;
        return out;
    }
    // Subcommands fit only while no positional has been typed. File names are turned off for each
    // command with children, even when nothing matches.
    if (searching) completeChildren(*cmd, current, out);
    if (!cmd->children().empty()) out.directive = kCompleteNoFileComp;
    // The number of finished positionals is the index of the one being typed: after "show abc " it
    // is 1, the second completer. An empty std::function would throw if called, hence the second
    // test.
    const size_t position = positionals.size();
    if (position < cmd->argCompleters.size() && cmd->argCompleters[position]) {
        // The typed global values are applied only now, when a completer is about to use the
        // context, and in the order typed. So "--context prod" before the command takes effect
        // before ids are looked up.
        if (ctx != nullptr) {
            // A value the flag refuses leaves the flag as it was: completion reports nothing.
            for (auto& [flag, value] : globalValues) (void)flag->set(value);
            // The completer's answers are added as they are; matching them against `current` is
            // its own task.
            for (auto& c : cmd->argCompleters[position](*ctx, positionals, current)) {
                out.candidates.push_back(std::move(c));
            }
        }
        out.directive = kCompleteNoFileComp;
    }
    return out;
}

// A root that already has a command with one of these names or aliases keeps it, and a second call
// adds nothing. The sort runs only after an addition, to put the new commands in their places by
// name.
void addDefaultCommands(Command& root) {
    const std::string program = root.name();
    bool added = false;
    if (root.findChild("help") == nullptr) {
        root.add(newHelpCommand(program));
        added = true;
    }
    if (root.findChild("completion") == nullptr) {
        root.add(newCompletionCommand(program));
        added = true;
    }
    if (root.findChild("__complete") == nullptr) {
        root.add(newCompleteCommand());
        added = true;
    }
    if (added) root.sortChildren();
}

// The scripts stay laid out as the shell reads them.
// clang-format off
std::string bashCompletionScript(const std::string& p) {
    // The word at the cursor is passed apart from the others, so an empty one still arrives as an
    // argument. The text after the last colon is the directive. In the fallback, "--output", "=",
    // "j" grow back into "--output=j"; the candidate "--output=json" is later cut to "json",
    // because bash replaces only the part after "=". In a raw string a parenthesis followed by a
    // double quote ends the literal, so shell code added here must not contain that pair.
    return "# bash completion for " + p + R"(                                -*- shell-script -*-
# Every candidate comes from ")" + p + R"( __complete", which follows the real command tree.

__)" + p + R"(_complete() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n =: cur words cword
    else
        # bash splits "--flag=value" into "--flag", "=", "value": join them again.
        words=()
        local i w
        for ((i = 0; i <= COMP_CWORD; i++)); do
            w=${COMP_WORDS[i]}
            if (( ${#words[@]} > 1 )) && [[ ${words[-1]} == -* && ( $w == "=" || ${words[-1]} == *= ) ]]; then
                words[-1]+=$w
            else
                words+=("$w")
            fi
        done
        cword=$(( ${#words[@]} - 1 ))
        cur=${words[cword]}
    fi

    local out
    out=$("${words[0]}" __complete "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return 0
    local directive=${out##*:}
    out=${out%:*}

    # Split at line ends by the shell itself (read and mapfile take a pipe a byte at a time,
    # slow for a list of a thousand ids), with no file-name expansion of the descriptions.
    COMPREPLY=()
    local IFS=$'\n' noglob=1
    local -a lines
    [[ $- == *f* ]] || { noglob=0; set -f; }
    lines=($out)
    (( noglob )) || set +f
    COMPREPLY=("${lines[@]%%$'\t'*}")

    # bash splits "--flag=value" at "="; offer only the part after it.
    if [[ $cur == *=* && $COMP_WORDBREAKS == *=* ]]; then
        COMPREPLY=("${COMPREPLY[@]#*=}")
    fi
    if (( directive & 2 )); then
        compopt -o nospace 2>/dev/null || true
    fi
    if (( directive & 4 )) || (( ${#COMPREPLY[@]} > 0 )); then
        compopt +o default 2>/dev/null || true
    fi
    return 0
}

complete -o default -F __)" + p + "_complete " + p + "\n";
}

// _describe splits name from description at a colon, so colons inside a name are escaped first.
// Files are offered only when there are no candidates and the directive allows them.
std::string zshCompletionScript(const std::string& p) {
    // The closing test serves both ways of loading. Autoloaded from $fpath, the text runs as the
    // body of the function, which must then complete at once; sourced, it registers the function
    // with compdef.
    return "#compdef " + p + R"(
# zsh completion for )" + p + R"(: every candidate comes from ")" + p + R"( __complete".

_)" + p + R"(() {
    local out directive line name desc
    local -a lines completions
    out=$(${words[1]} __complete "${(@)words[2,CURRENT-1]}" "${words[CURRENT]}" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    directive=${lines[-1]#:}
    lines=("${(@)lines[1,-2]}")
    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        name=${line%%$'\t'*}
        name=${name//:/\\:}
        if [[ $line == *$'\t'* ]]; then
            desc=${line#*$'\t'}
            completions+=("$name:$desc")
        else
            completions+=("$name")
        fi
    done
    if (( ${#completions} > 0 )); then
        if (( directive & 2 )); then
            _describe -t values 'values' completions -S ''
        else
            _describe -t values 'values' completions
        fi
        return
    fi
    if (( (directive & 4) == 0 )); then
        _files
    fi
}

if [[ "${funcstack[1]}" == "_)" + p + R"(" ]]; then
    _)" + p + R"( "$@"
else
    compdef _)" + p + " " + p + R"(
fi
)";
}

// fish itself understands the tab between word and description, so lines are echoed unchanged once
// the directive line is removed from the end.
std::string fishCompletionScript(const std::string& p) {
    // The final -f turns off fish's own file completion, so the function must offer paths itself.
    // It does so only for the directive ":0" with no candidates.
    return "# fish completion for " + p + ": every candidate comes from \"" + p + R"( __complete".

function __)" + p + R"(_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l out ($tokens[1] __complete $tokens[2..-1] "$current" 2>/dev/null)
    or return
    set -l directive $out[-1]
    set -e out[-1]
    for line in $out
        echo $line
    end
    if test "$directive" = ":0"; and test (count $out) -eq 0
        __fish_complete_path "$current"
    end
end

complete -c )" + p + " -f -a '(__" + p + "_complete)'\n";
}

// Lines starting with a colon are skipped, which drops the directive. The description falls back
// to the name because CompletionResult refuses an empty tooltip.
std::string powershellCompletionScript(const std::string& p) {
    // $elements includes the word being completed when it is not empty, so that one is dropped and
    // passed once, as $current. For "zelk client sh" the words become "client", followed by "sh".
    return "# powershell completion for " + p + ": every candidate comes from \"" + p + R"( __complete".

Register-ArgumentCompleter -Native -CommandName ')" + p + R"(' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)
    $elements = @($CommandAst.CommandElements | ForEach-Object { $_.ToString() })
    $program = $elements[0]
    $words = @()
    if ($elements.Count -gt 1) { $words = @($elements[1..($elements.Count - 1)]) }
    # The word under the cursor is passed separately; an empty one as "" (which __complete reads as empty).
    if ($WordToComplete -ne '' -and $words.Count -gt 0) { $words = @($words | Select-Object -SkipLast 1) }
    $current = if ($WordToComplete -eq '') { '""' } else { $WordToComplete }
    $out = @(& $program __complete @words $current 2>$null)
    foreach ($line in $out) {
        if ($line -like ':*') { continue }
        $parts = $line -split "`t", 2
        $name = $parts[0]
        $desc = if ($parts.Count -gt 1 -and $parts[1]) { $parts[1] } else { $name }
        [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $desc)
    }
}
)";
}

// clang-format on

}  // namespace zelk::cli
