// Demo helper: prints a JSON file through the program's own writers, first as --output json
// would, then as human output. Not installed; scripts/demo uses it to show both forms.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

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
    const char* noColour = std::getenv("NO_COLOR");
    ctx.stdoutColour = isatty(STDOUT_FILENO) == 1 && (noColour == nullptr || *noColour == '\0');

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
