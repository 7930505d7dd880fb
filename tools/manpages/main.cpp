// Build step: writes zelk's manual pages and its shell completion files from the command tree.
//
//   zelk_manpages OUTPUT_DIR VERSION
//
// leaves OUTPUT_DIR/man1/*.1 (one page per command; pages of commands that no longer exist are
// removed) and OUTPUT_DIR/completions/{zelk,_zelk,zelk.fish}, the scripts `zelk completion`
// prints for bash, zsh and fish.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app/root.h"
#include "cli/completion.h"
#include "manpage.h"

namespace fs = std::filesystem;

namespace {

// Writes the file only when its content changed, through a temporary file.
bool writeFile(const fs::path& path, const std::string& content) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (old == content) return true;
        }
    }
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR VERSION\n", argc > 0 ? argv[0] : "zelk_manpages");
        return 2;
    }
    const fs::path outDir = argv[1];
    const std::string version = argv[2];
    const fs::path manDir = outDir / "man1";
    const fs::path completionDir = outDir / "completions";
    std::error_code ec;
    fs::create_directories(manDir, ec);
    fs::create_directories(completionDir, ec);

    zelk::Context ctx;
    auto root = zelk::app::newRootCommand(ctx);
    // The commands every run adds (help, completion), as --help lists them.
    zelk::cli::addDefaultCommands(*root);

    std::set<std::string> written;
    for (const auto& page : zelk::manpages::manualPages(ctx, *root, version)) {
        if (!writeFile(manDir / page.fileName, page.text)) {
            std::fprintf(stderr, "cannot write %s\n", (manDir / page.fileName).c_str());
            return 1;
        }
        written.insert(page.fileName);
    }
    for (const auto& entry : fs::directory_iterator(manDir)) {
        if (entry.path().extension() == ".1" && !written.count(entry.path().filename().string())) {
            fs::remove(entry.path(), ec);
        }
    }

    const std::string program = root->name();
    const bool ok = writeFile(completionDir / program, zelk::cli::bashCompletionScript(program)) &&
                    writeFile(completionDir / ("_" + program), zelk::cli::zshCompletionScript(program)) &&
                    writeFile(completionDir / (program + ".fish"), zelk::cli::fishCompletionScript(program));
    if (!ok) {
        std::fprintf(stderr, "cannot write the completion files in %s\n", completionDir.c_str());
        return 1;
    }
    return 0;
}
