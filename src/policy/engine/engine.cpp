// The engine plugin: compiles a program with SpiderMonkey without running it.
// The engine can be started once per process only, so the first call starts it, the
// context lives until the process ends, and the engine is shut down at exit (before the
// engine library's own static state is torn down).

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <js/CompilationAndEvaluation.h>
#include <js/ContextOptions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/SourceText.h>
#include <jsapi.h>

#include "engine_abi.h"
#include "engine_cache.h"

namespace {

constexpr size_t kMaxStackQuota = 4 * 1024 * 1024;

struct Engine {
    JSContext* cx = nullptr;
    JS::PersistentRootedObject* global = nullptr;
    std::thread::id owner;
    std::string startError;  // non-empty when starting failed
};

// The thread's usable stack size, so that deep nesting ends in the engine's own
// "too much recursion" error rather than a crash.
size_t nativeStackQuota() {
    size_t size = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    if (size == 0) size = 1024 * 1024;
    return std::min(size / 2, kMaxStackQuota);
}

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

Engine& theEngine() {
    static Engine e;
    return e;
}

void shutDown() {
    Engine& e = theEngine();
    if (std::this_thread::get_id() != e.owner) return;  // only the owner may tear it down
    delete e.global;
    e.global = nullptr;
    if (e.cx) JS_DestroyContext(e.cx);
    e.cx = nullptr;
    JS_ShutDown();
}

// The pre-compiled built-ins beside this plugin, or an empty span when there are none. The
// bytes must stay alive until the engine shuts down, so they are never freed.
JS::SelfHostedCache builtInsCache() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&builtInsCache), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + zelk::engine::kCacheFileName;
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto* kept = new std::string(bytes.str());
    return JS::SelfHostedCache(reinterpret_cast<const uint8_t*>(kept->data()), kept->size());
}

void start(Engine& e) {
    e.owner = std::this_thread::get_id();
    JS::SetProcessBuildIdOp(zelk::engine::appendEngineBuildID);
    if (!JS_Init()) {
        e.startError = "could not start the ECMAScript engine";
        return;
    }
    std::atexit(shutDown);
    e.cx = JS_NewContext(JS::DefaultHeapMaxBytes);
    if (!e.cx) {
        e.startError = "could not create an ECMAScript engine context";
        return;
    }
    JS_SetNativeStackQuota(e.cx, nativeStackQuota());
    // Source-map comments are neither followed nor recorded.
    JS::ContextOptionsRef(e.cx).setSourcePragmas(false);
    // A cache made for another engine build is ignored and the built-ins are compiled.
    if (!JS::InitSelfHostedCode(e.cx, builtInsCache())) {
        e.startError = "could not initialise the ECMAScript engine's built-in code";
        return;
    }
    JS::RealmOptions options;
    JSObject* global = JS_NewGlobalObject(e.cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options);
    if (!global) {
        e.startError = "could not create the ECMAScript engine's global object";
        return;
    }
    e.global = new JS::PersistentRootedObject(e.cx, global);
}

// Started on first use.
Engine& engine() {
    static std::once_flag once;
    std::call_once(once, [] { start(theEngine()); });
    return theEngine();
}

char* copyText(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

int fail(zelk_engine_diagnostic* out, int code, const std::string& message, unsigned line) {
    out->message = copyText(message);
    out->line = line;
    return code;
}

// Turns the pending exception into "SyntaxError: message" and its line.
int reportPendingError(JSContext* cx, zelk_engine_diagnostic* out) {
    JS::ExceptionStack stack(cx);
    if (!JS::StealPendingExceptionStack(cx, &stack)) {
        // An uncatchable failure such as running out of memory leaves no exception.
        return fail(out, ZELK_ENGINE_FAILURE, "the ECMAScript engine failed without reporting an error", 0);
    }
    JS::ErrorReportBuilder builder(cx);
    if (!builder.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects) || !builder.report()) {
        JS_ClearPendingException(cx);
        return fail(out, ZELK_ENGINE_FAILURE, "the ECMAScript engine reported an unreadable error", 0);
    }
    const char* text = builder.toStringResult().c_str();
    std::string message = text && *text ? text : "SyntaxError";
    return fail(out, ZELK_ENGINE_SCRIPT_ERROR, message, builder.report()->lineno);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int zelk_engine_abi_version(void) { return ZELK_ENGINE_ABI_VERSION; }

__attribute__((visibility("default"))) const char* zelk_engine_name(void) { return "spidermonkey"; }

__attribute__((visibility("default"))) int zelk_engine_compile(const char* program, size_t length,
                                                               zelk_engine_diagnostic* out) {
    out->message = nullptr;
    out->line = 0;
    Engine& e = engine();
    if (!e.startError.empty()) return fail(out, ZELK_ENGINE_FAILURE, e.startError, 0);
    if (std::this_thread::get_id() != e.owner) {
        return fail(out, ZELK_ENGINE_FAILURE, "the ECMAScript engine must be used from the thread that started it", 0);
    }

    JSContext* cx = e.cx;
    JSAutoRealm realm(cx, *e.global);
    JS::CompileOptions options(cx);
    // A classic script under an empty source name, parsed whole so that every early error
    // of nested functions is reported now rather than on first call.
    options.setFileAndLine("", 1).setForceFullParse().setNoScriptRval(true);

    JS::SourceText<mozilla::Utf8Unit> source;
    if (!source.init(cx, program, length, JS::SourceOwnership::Borrowed)) return reportPendingError(cx, out);
    JS::RootedScript script(cx, JS::Compile(cx, options, source));
    if (!script) return reportPendingError(cx, out);
    return ZELK_ENGINE_COMPILED;
}

__attribute__((visibility("default"))) void zelk_engine_release(zelk_engine_diagnostic* diagnostic) {
    if (!diagnostic) return;
    std::free(diagnostic->message);
    diagnostic->message = nullptr;
}

}  // extern "C"
