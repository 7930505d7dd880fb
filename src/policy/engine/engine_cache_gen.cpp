// Build step: writes the engine's pre-compiled built-in library to the path given.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine_cache.h"

namespace {

std::string outputPath;
bool written = false;

bool writeCache(JSContext*, JS::SelfHostedCache cache) {
    // Through a temporary file, so that a failed build never leaves half a cache behind.
    std::string temporary = outputPath + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(cache.data()), static_cast<std::streamsize>(cache.size()));
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, outputPath, ec);
    written = !ec;
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CACHE_FILE\n", argv[0]);
        return 2;
    }
    outputPath = argv[1];
    JS::SetProcessBuildIdOp(zelk::engine::appendEngineBuildID);
    if (!JS_Init()) return 1;
    JSContext* cx = JS_NewContext(JS::DefaultHeapMaxBytes);
    bool ok = cx && JS::InitSelfHostedCode(cx, nullptr, writeCache) && written;
    if (cx) JS_DestroyContext(cx);
    JS_ShutDown();
    if (!ok) {
        std::fprintf(stderr, "could not write the engine cache %s\n", argv[1]);
        return 1;
    }
    return 0;
}
