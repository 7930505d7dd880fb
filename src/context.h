// The application context: everything a command may touch of the outside world.
// The real entry fills it from the process; tests fill it with captured streams,
// a fake environment and a fake clock. This header depends on the standard library only,
// so every layer may take a Context without depending on the application itself.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// Values of the seven global flags, reset for every run.
struct GlobalFlags {
    std::string server;
    std::string config;
    std::string context;
    std::string team;
    std::string output = "human";
    bool quiet = false;
    bool debug = false;
};

struct Context {
    GlobalFlags flags;

    std::istream* in = nullptr;
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
    bool stdinIsTerminal = false;
    bool stdinIsCharDevice = false;
    bool stdoutIsTerminal = false;
    bool stderrIsTerminal = false;
    // Styled text carries escape sequences only when this is set (a colour terminal,
    // NO_COLOR unset or empty, TERM not "dumb").
    bool stdoutColour = false;

    // Environment lookup: nullopt when the variable is not set.
    std::function<std::optional<std::string>(std::string_view)> lookupEnv;
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<void(std::chrono::nanoseconds)> sleep;
    std::filesystem::path workingDir;

    // The variable's value, or empty text when it is not set.
    std::string env(std::string_view name) const {
        if (!lookupEnv) return {};
        auto v = lookupEnv(name);
        return v ? *v : std::string();
    }
};

}  // namespace zelk
