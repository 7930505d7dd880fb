// Flag and duration parsing: a command with one flag of every kind, run on fuzzed arguments.
#include "cli/command.h"
#include "fuzz_util.h"
#include "support/fake_context.h"

namespace {

struct Options {
    std::string text;
    bool flag = false;
    int64_t number = 0;
    std::chrono::nanoseconds wait{0};
    std::vector<std::string> list;
};

// Does nothing, so a run exercises only the parsing and binding of arguments.
zelk::Status runNothing(zelk::Context&, const Options&, const zelk::cli::Args&) { return {}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zelk;
    const std::string_view text = fuzz::asText(data, size);
    if (auto d = cli::parseDuration(text); d.ok()) (void)cli::formatDuration(*d);

    auto root = cli::newGroup("zelk", "root");
    auto cmd = cli::newCommand("run [args]", "run", cli::arbitraryArgs());
    // The flags below write through pointers into this object, so it has to outlive the parse. It
    // is bound to the command, which the root owns from add onwards; cmd itself is empty after
    // that move, so flags are registered before it.
    Options& opts = cli::bindOptions(*cmd, runNothing);
    cmd->flags().addString(&opts.text, "text", 't', "", "text");
    cmd->flags().addBool(&opts.flag, "flag", 'f', false, "flag");
    cmd->flags().addInt64(&opts.number, "number", 'n', 0, "number");
    cmd->flags().addDuration(&opts.wait, "wait", 'w', std::chrono::seconds(1), "wait");
    cmd->flags().addStringArray(&opts.list, "list", 'l', "list");
    root->add(std::move(cmd));

    // Each NUL byte separates two arguments; after 63 cuts the rest stays whole.
    testing::FakeContext f;
    (void)cli::execute(*root, f.ctx, fuzz::splitInput(text, '\0', 64));
    return 0;
}
