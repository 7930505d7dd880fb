/*
 * Opens the script engine plugin with dlopen, checks its entry points, interface version and
 * engine name, and turns its C results into the program's own Status, Result and Evaluation
 * values. A caller finds a path, passes it to loadScriptEngine, and uses the ScriptEngine it gets
 * back to compile, load or evaluate. One process-wide record, guarded by a mutex, holds the opened
 * plugin and is never freed, so the engine pointers handed out stay valid. Text that the plugin
 * allocates is copied into strings before it is released back to the plugin.
 */
#include "policy/engine_loader.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <system_error>

#include "policy/engine/engine_abi.h"
#include "util/text.h"

namespace zelk::policy {

// The plugin's resolved entry points. open() fills this by position, so the field order must match
// the initializer there.
struct ScriptEngine::Functions {
    zelk_engine_compile_fn compile = nullptr;
    zelk_engine_release_fn release = nullptr;
    zelk_engine_set_limits_fn setLimits = nullptr;
    zelk_engine_load_fn load = nullptr;
    zelk_engine_unload_fn unload = nullptr;
    zelk_engine_evaluate_fn evaluate = nullptr;
};

// Owns one program inside the plugin and unloads it when the last shared pointer to it goes.
// Copying is deleted because two owners would unload the same program twice. The last owner must
// not let go while an evaluation of it is running.
class LoadedProgram {
public:
    LoadedProgram(const ScriptEngine::Functions* fns, zelk_engine_program* program) : fns_(fns), program_(program) {}
    ~LoadedProgram() { fns_->unload(program_); }
    LoadedProgram(const LoadedProgram&) = delete;
    LoadedProgram& operator=(const LoadedProgram&) = delete;
    const zelk_engine_program* get() const { return program_; }

private:
    const ScriptEngine::Functions* fns_;
    zelk_engine_program* program_;
};

namespace {

// `engine` keeps a pointer to `functions` in this same object, so the object must stay at one
// address once the engine is made.
struct LoadedEngine {
    std::filesystem::path path;
    ScriptEngine::Functions functions;
    std::unique_ptr<ScriptEngine> engine;
};

template <class Fn>
Fn symbol(void* handle, const char* name) {
    // dlsym gives null for a missing name, so callers must test the result before calling it.
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

// dlerror clears its message as it returns it, so it is called once and the result kept.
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
    if (!version || !name) return loadError(path, "not an engine plugin");
    // Checked before any other plugin function is called, since a different version may have other
    // signatures or meanings.
    if (version() != ZELK_ENGINE_ABI_VERSION) return loadError(path, "plugin interface version does not match");
    auto setLimits = symbol<zelk_engine_set_limits_fn>(handle, "zelk_engine_set_limits");
    auto load = symbol<zelk_engine_load_fn>(handle, "zelk_engine_load");
    auto unload = symbol<zelk_engine_unload_fn>(handle, "zelk_engine_unload");
    auto evaluate = symbol<zelk_engine_evaluate_fn>(handle, "zelk_engine_evaluate");
    if (!compile || !release || !setLimits || !load || !unload || !evaluate)
        return loadError(path, "not an engine plugin");
    const char* engineName = name();
    // Compares the characters, not the pointers, because one side is a string_view.
    if (!engineName || kEngineName != engineName) return loadError(path, "plugin embeds another engine");

    // The engine starts out null because it needs the address of `functions`, which exists only
    // after the allocation.
    auto* loaded = new LoadedEngine{path, {compile, release, setLimits, load, unload, evaluate}, nullptr};
    loaded->engine = std::make_unique<ScriptEngine>(&loaded->functions);
    return loaded;
}

}  // namespace

std::filesystem::path scriptEnginePathFor(const std::filesystem::path& executable) {
    const auto dir = executable.parent_path();
    const auto beside = dir / kEngineLibraryName;
    const auto installed = dir.parent_path() / "lib" / "zelk" / kEngineLibraryName;
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as absent. For
    // /usr/bin/zelk the candidates are /usr/bin/libzelk-policy-engine.so, then
    // /usr/lib/zelk/libzelk-policy-engine.so.
    if (std::filesystem::exists(beside, ec)) return beside;
    if (std::filesystem::exists(installed, ec)) return installed;
    return dir.filename() == "bin" ? installed : beside;
}

std::filesystem::path defaultScriptEnginePath() {
    // The executable itself, symbolic links resolved: a link to zelk on the PATH still finds
    // the plugin installed with the real file.
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // This bare name is relative, so loadScriptEngine rejects it with an error instead of
    // searching for it.
    if (ec) return std::filesystem::path(kEngineLibraryName);  // reported by the load that follows
    return scriptEnginePathFor(exe);
}

Result<const ScriptEngine*> loadScriptEngine(const std::filesystem::path& path) {
    // The engine is process-wide by nature; this is the one place that remembers it.
    static std::mutex mutex;
    static LoadedEngine* loaded = nullptr;
    // Held through open() as well, so two threads making the first call cannot both load a plugin.
    std::lock_guard lock(mutex);
    if (path.empty() || !path.is_absolute()) {
        // A relative name would be searched for in the library path.
        return loadError(path, "the plugin path must be absolute");
    }
    if (loaded) {
        // Paths are compared as written, without touching the disk: another spelling of the same
        // file is refused as another plugin.
        if (loaded->path == path) return loaded->engine.get();
        return loadError(path, "another engine plugin is already loaded");
    }
    auto opened = open(path);
    // `loaded` stays null after a failure, so a later call may try again, even with another path.
    if (!opened) return opened.error();
    loaded = *opened;
    return loaded->engine.get();
}

namespace {

// The engine's answer to a compile or load as a status.
Status compileStatus(const ScriptEngine::Functions* fns, int result, zelk_engine_diagnostic& diagnostic) {
    // A compiled program leaves no message, so there is nothing to release here.
    if (result == ZELK_ENGINE_COMPILED) return {};
    // Copies the message first, because the release below ends its lifetime.
    ScriptError scriptError{diagnostic.message ? diagnostic.message : "", diagnostic.line};
    fns->release(&diagnostic);
    // Any code other than a script error, even an unknown one, is reported as a failure of the
    // engine rather than of the program.
    if (result != ZELK_ENGINE_SCRIPT_ERROR) {
        return Error(std::string(kEngineName) + " engine failed: " + scriptError.message)
            .withDetail(EngineUnavailable{});
    }
    std::string text = scriptError.message;
    if (scriptError.line > 0) text += " (line " + std::to_string(scriptError.line) + ")";
    return Error(text).withDetail(scriptError);
}

}  // namespace

Status ScriptEngine::compile(std::string_view program) const {
    zelk_engine_diagnostic diagnostic{nullptr, 0};
    const int result = fns_->compile(program.data(), program.size(), &diagnostic);
    return compileStatus(fns_, result, diagnostic);
}

Status ScriptEngine::setLimits(unsigned timeBudgetMs, size_t heapBudgetBytes) const {
    const zelk_engine_limits limits{timeBudgetMs, heapBudgetBytes};
    if (fns_->setLimits(&limits) != 0)
        return Error("the " + std::string(kEngineName) + " engine refused its budgets").withDetail(EngineUnavailable{});
    return {};
}

Result<std::shared_ptr<const LoadedProgram>> ScriptEngine::load(std::string_view setup,
                                                                std::string_view program) const {
    zelk_engine_diagnostic diagnostic{nullptr, 0};
    zelk_engine_program* loaded = nullptr;
    const int result = fns_->load(setup.data(), setup.size(), program.data(), program.size(), &loaded, &diagnostic);
    // On a rejection no LoadedProgram is made, so unload is not called for it.
    if (auto status = compileStatus(fns_, result, diagnostic); !status) return status.error();
    return std::make_shared<const LoadedProgram>(fns_, loaded);
}

Evaluation ScriptEngine::evaluate(const LoadedProgram& program, std::string_view arguments) const {
    zelk_engine_diagnostic diagnostic{nullptr, 0};
    const int result = fns_->evaluate(program.get(), arguments.data(), arguments.size(), &diagnostic);
    Evaluation out;
    out.text = diagnostic.message ? diagnostic.message : "";
    out.line = diagnostic.line;
    // Needed on success too, since the message then carries the JSON result.
    fns_->release(&diagnostic);
    switch (result) {
        case ZELK_ENGINE_COMPILED:
            out.status = EvaluationStatus::Completed;
            break;
        case ZELK_ENGINE_SCRIPT_ERROR:
            out.status = EvaluationStatus::Threw;
            break;
        case ZELK_ENGINE_TIMEOUT:
            out.status = EvaluationStatus::TimedOut;
            break;
        case ZELK_ENGINE_OUT_OF_MEMORY:
            out.status = EvaluationStatus::OutOfMemory;
            break;
        case ZELK_ENGINE_TOO_DEEP:
            out.status = EvaluationStatus::TooDeep;
            break;
        // Covers ZELK_ENGINE_FAILURE and any code this program does not know.
        default:
            out.status = EvaluationStatus::EngineFailed;
            break;
    }
    return out;
}

}  // namespace zelk::policy
