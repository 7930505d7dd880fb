// Demo helper: prints a JSON file through the program's own writers, first as --output json
// would, then as human output. Not installed; scripts/demo uses it to show both forms.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "context.h"
#include "json/json.h"
#include "output/write.h"
#include "util/files.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: render_sample FILE.json\n";
        return 2;
    }
    zelk::Context ctx;
    ctx.in = &std::cin;
    ctx.out = &std::cout;
    ctx.err = &std::cerr;
    ctx.lookupEnv = [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    };
    // The same rule as zelk itself: a terminal, NO_COLOR unset or empty, TERM not "dumb".
    ctx.stdoutColour = isatty(STDOUT_FILENO) == 1 && ctx.env("NO_COLOR").empty() && ctx.env("TERM") != "dumb";

    auto text = zelk::util::readWholeFile({}, argv[1]);
    auto value = text ? zelk::parseJSON(*text) : zelk::Result<zelk::Json>(text.error());
    if (!value) {
        std::cerr << value.error().message() << "\n";
        return 1;
    }
    for (const char* mode : {"json", "human"}) {
        ctx.flags.output = mode;
        std::cout << "--- --output " << mode << "\n";
        if (auto st = zelk::output::writeJSON(ctx, *value); !st) {
            std::cerr << st.error().message() << "\n";
            return 1;
        }
    }
    return 0;
}
