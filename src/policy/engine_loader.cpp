#include "policy/engine_loader.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <system_error>

#include "policy/engine/engine_abi.h"
#include "util/text.h"

namespace zelk::policy {

struct ScriptEngine::Functions {
    zelk_engine_compile_fn compile = nullptr;
    zelk_engine_release_fn release = nullptr;
};

namespace {

struct LoadedEngine {
    std::filesystem::path path;
    ScriptEngine::Functions functions;
    std::unique_ptr<ScriptEngine> engine;
};

template <class Fn>
Fn symbol(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

std::string dlErrorText() {
    const char* text = dlerror();
    return text ? text : "unknown error";
}

Error loadError(const std::filesystem::path& path, std::string_view why) {
    return Error("load the " + std::string(kEngineName) + " engine " + text::quote(path.string()) + ": " +
                 std::string(why))
        .withDetail(EngineUnavailable{});
}

Result<LoadedEngine*> open(const std::filesystem::path& path) {
    // RTLD_LOCAL keeps the engine's symbols out of the program's namespace; lazy binding
    // spares resolving the many engine imports a check never calls. The handle is never
    // closed: the engine cannot be started again in this process.
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) return loadError(path, dlErrorText());
    auto version = symbol<zelk_engine_abi_version_fn>(handle, "zelk_engine_abi_version");
    auto name = symbol<zelk_engine_name_fn>(handle, "zelk_engine_name");
    auto compile = symbol<zelk_engine_compile_fn>(handle, "zelk_engine_compile");
    auto release = symbol<zelk_engine_release_fn>(handle, "zelk_engine_release");
    if (!version || !name || !compile || !release) return loadError(path, "not an engine plugin");
    if (version() != ZELK_ENGINE_ABI_VERSION) return loadError(path, "plugin interface version does not match");
    const char* engineName = name();
    if (!engineName || kEngineName != engineName) return loadError(path, "plugin embeds another engine");

    auto* loaded = new LoadedEngine{path, {compile, release}, nullptr};
    loaded->engine = std::make_unique<ScriptEngine>(&loaded->functions);
    return loaded;
}

}  // namespace

std::filesystem::path scriptEnginePathFor(const std::filesystem::path& executable) {
    const auto dir = executable.parent_path();
    const auto beside = dir / kEngineLibraryName;
    const auto installed = dir.parent_path() / "lib" / "zelk" / kEngineLibraryName;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside;
    if (std::filesystem::exists(installed, ec)) return installed;
    return dir.filename() == "bin" ? installed : beside;
}

std::filesystem::path defaultScriptEnginePath() {
    // The executable itself, symbolic links resolved: a link to zelk on the PATH still finds
    // the plugin installed with the real file.
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::path(kEngineLibraryName);  // reported by the load that follows
    return scriptEnginePathFor(exe);
}

Result<const ScriptEngine*> loadScriptEngine(const std::filesystem::path& path) {
    // The engine is process-wide by nature; this is the one place that remembers it.
    static std::mutex mutex;
    static LoadedEngine* loaded = nullptr;
    std::lock_guard lock(mutex);
    if (path.empty() || !path.is_absolute()) {
        // A relative name would be searched for in the library path.
        return loadError(path, "the plugin path must be absolute");
    }
    if (loaded) {
        if (loaded->path == path) return loaded->engine.get();
        return loadError(path, "another engine plugin is already loaded");
    }
    auto opened = open(path);
    if (!opened) return opened.error();
    loaded = *opened;
    return loaded->engine.get();
}

Status ScriptEngine::compile(std::string_view program) const {
    zelk_engine_diagnostic diagnostic{nullptr, 0};
    int result = fns_->compile(program.data(), program.size(), &diagnostic);
    if (result == ZELK_ENGINE_COMPILED) return {};
    ScriptError scriptError{diagnostic.message ? diagnostic.message : "", diagnostic.line};
    fns_->release(&diagnostic);
    if (result != ZELK_ENGINE_SCRIPT_ERROR) {
        return Error(std::string(kEngineName) + " engine failed: " + scriptError.message)
            .withDetail(EngineUnavailable{});
    }
    std::string text = scriptError.message;
    if (scriptError.line > 0) text += " (line " + std::to_string(scriptError.line) + ")";
    return Error(text).withDetail(scriptError);
}

}  // namespace zelk::policy
