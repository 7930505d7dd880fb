// Loads the ECMAScript engine plugin on demand. Starting the engine costs several
// milliseconds, so it lives in a shared library of its own, found relative to the zelk
// binary, and only the commands that compile scripts load it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zelk::policy {

// The name of the embedded engine, as checks, results and help texts print it.
inline constexpr std::string_view kEngineName = "spidermonkey";
inline constexpr std::string_view kEngineLibraryName = "libzelk-policy-engine.so";

// The engine's rejection of a program, carried as the error's detail.
struct ScriptError {
    std::string message;  // the engine's own text, such as "SyntaxError: missing ; before statement"
    unsigned line = 0;    // one-based line in the compiled program; 0 when the engine gives none
};

// How an evaluation ended.
enum class EvaluationStatus {
    Completed,    // the program returned; `text` is its result as JSON (empty when it has no JSON form)
    Threw,        // the program threw; `text` is the exception, `line` its line
    TimedOut,     // the time budget ran out
    OutOfMemory,  // the runtime's memory budget ran out
    TooDeep,      // the program recursed past the stack budget
    EngineFailed  // the engine could not run the program at all
};

struct Evaluation {
    EvaluationStatus status = EvaluationStatus::EngineFailed;
    std::string text;
    unsigned line = 0;
};

// A program loaded into the engine for evaluation (see ScriptEngine::load).
class LoadedProgram;

// Detail of errors that say nothing about the program: the engine could not be loaded or
// started. Callers report these as they are rather than as a problem of the source.
struct EngineUnavailable {};

class ScriptEngine {
public:
    struct Functions;
    explicit ScriptEngine(const Functions* functions) : fns_(functions) {}

    // Parses and compiles the program as a classic script without running it. A rejection
    // is an error whose text is the engine's message and line, with a ScriptError detail.
    Status compile(std::string_view program) const;

    // The budgets of every runtime: per evaluation, and per runtime (one per thread); 0 means
    // none (time) or the engine's default (memory). Each runtime applies them from its next evaluation.
    Status setLimits(unsigned timeBudgetMs, size_t heapBudgetBytes) const;

    // Compiles the program for evaluation: each thread runs `setup`, then the program once in a
    // realm of its own, and the program's completion value is its entry function. A rejection
    // is an error as compile gives it.
    Result<std::shared_ptr<const LoadedProgram>> load(std::string_view setup, std::string_view program) const;

    // Calls the program's entry with the elements of `arguments`, a JSON array. Any thread, many
    // at once; each thread has its own runtime.
    Evaluation evaluate(const LoadedProgram& program, std::string_view arguments) const;

private:
    const Functions* fns_;
};

// The plugin of the running executable (see scriptEnginePathFor).
std::filesystem::path defaultScriptEnginePath();

// Where the plugin of the zelk executable at `executable` lives: beside it (the build tree), or
// in ../lib/zelk/ (an installed `bin` directory), whichever holds the plugin. When neither does,
// the path of the layout the executable is in, for the load to report. Never the working
// directory or the library search path: a plugin found there could be anyone's.
std::filesystem::path scriptEnginePathFor(const std::filesystem::path& executable);

// Loads the plugin at `path` and checks that it speaks this program's interface. The
// engine can be started once per process only: the first successful load stays for the
// life of the process, and later loads of the same path return it.
Result<const ScriptEngine*> loadScriptEngine(const std::filesystem::path& path);

}  // namespace zelk::policy
