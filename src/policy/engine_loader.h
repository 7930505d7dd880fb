// Loads the ECMAScript engine plugin on demand. Starting the engine costs several
// milliseconds, so it lives in a shared library of its own, found relative to the zelk
// binary, and only the commands that compile scripts load it.
#pragma once

#include <filesystem>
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
