// The engine plugin: compiles programs with SpiderMonkey, and runs loaded programs within a time
// and memory budget. The engine is initialised once per process; every thread that uses it gets
// a runtime (JSContext) of its own, created on first use and destroyed when the thread ends, so
// evaluations on different threads never share a lock or a heap. The engine is shut down at
// exit once no runtime is left.

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <time.h>

#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/ContextOptions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/Promise.h>
#include <js/SourceText.h>
#include <js/String.h>
#include <jsapi.h>

#include "engine_abi.h"
#include "engine_cache.h"

struct zelk_engine_program {
    uint64_t id;  // never reused, so a thread's realm of a freed program is never mistaken for another's
    std::string setup;
    std::string text;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxStackQuota = 4 * 1024 * 1024;
// Realms a thread keeps; past this the least recently used one is dropped.
constexpr size_t kRealmsPerThread = 32;

struct Process {
    std::once_flag once;
    std::string startError;  // non-empty when the engine could not be initialised
    JS::SelfHostedCache builtIns;
    std::string builtInsBytes;  // what builtIns points into
    std::atomic<int> runtimes{0};
    std::atomic<unsigned> timeBudgetMs{0};
    std::atomic<size_t> heapBudgetBytes{0};  // 0: the engine's default
    std::atomic<uint64_t> nextProgram{1};
};

Process& process() {
    static Process* p = new Process;  // never destroyed: runtimes may outlive static destruction
    return *p;
}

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

// Promise jobs are dropped: a program's result is decided synchronously, and queued jobs would
// otherwise run with no budget or pile up.
class DroppingJobQueue : public JS::JobQueue {
public:
    JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }
    bool enqueuePromiseJob(JSContext*, JS::HandleObject, JS::HandleObject, JS::HandleObject,
                           JS::HandleObject) override {
        return true;
    }
    void runJobs(JSContext*) override {}
    bool empty() const override { return true; }

private:
    js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override { return js::MakeUnique<SavedJobQueue>(); }
};

// Stops evaluations that use up their budget: a thread of its own asks the running runtime to
// call its interrupt callback, which ends the script. The budget is the evaluating thread's CPU
// time, so that a busy machine does not cut short a program that waits for a processor; a
// program is also stopped after kWallFactor times the budget on the clock, whatever the load.
class Watchdog {
public:
    static constexpr int kWallFactor = 20;
    struct Entry {
        JSContext* cx;
        clockid_t cpuClock;
        Clock::duration cpuStart;
        Clock::duration budget;
        Clock::time_point wallDeadline;
        std::atomic<bool>* fired;
    };
    using Handle = std::list<Entry>::iterator;

    Handle arm(JSContext* cx, Clock::duration budget, std::atomic<bool>* fired) {
        clockid_t cpuClock;
        if (pthread_getcpuclockid(pthread_self(), &cpuClock) != 0) cpuClock = CLOCK_MONOTONIC;
        const auto cpuStart = cpuTime(cpuClock);
        std::lock_guard lock(mu_);
        if (!started_) {
            started_ = true;
            std::thread([this] { loop(); }).detach();  // lives as long as the process
        }
        entries_.push_front({cx, cpuClock, cpuStart, budget, Clock::now() + kWallFactor * budget, fired});
        // A ticking watchdog sees the entry at its next tick; only an idle one needs waking.
        if (idle_) cv_.notify_one();
        return entries_.begin();
    }

    void disarm(Handle h) {
        std::lock_guard lock(mu_);
        entries_.erase(h);
    }

private:
    static Clock::duration cpuTime(clockid_t clock) {
        timespec ts{};
        clock_gettime(clock, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }

    void loop() {
        std::unique_lock lock(mu_);
        for (;;) {
            if (entries_.empty()) {
                // Under steady traffic evaluations come and go between ticks: keep ticking a
                // while before going idle, so that arming rarely has to wake this thread.
                if (Clock::now() - lastBusy_ < kIdleAfter) {
                    cv_.wait_for(lock, kTick);
                    continue;
                }
                idle_ = true;
                cv_.wait(lock, [this] { return !entries_.empty(); });
                idle_ = false;
                continue;
            }
            const auto now = Clock::now();
            lastBusy_ = now;
            auto next = Clock::duration(kTick);
            for (auto& e : entries_) {
                const auto used = cpuTime(e.cpuClock) - e.cpuStart;
                if (used >= e.budget || now >= e.wallDeadline) {
                    if (!e.fired->exchange(true)) JS_RequestInterruptCallback(e.cx);
                } else {
                    // The CPU time left takes at least as long on the clock.
                    next = std::min(next, e.budget - used);
                }
            }
            cv_.wait_for(lock, std::max(next, Clock::duration(std::chrono::milliseconds(1))));
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::list<Entry> entries_;
    bool started_ = false;
    bool idle_ = false;  // waiting without a timeout
    Clock::time_point lastBusy_;
    static constexpr auto kIdleAfter = std::chrono::seconds(1);
    static constexpr auto kTick = std::chrono::milliseconds(5);
};

Watchdog& watchdog() {
    static Watchdog* w = new Watchdog;  // its thread never ends, so neither does it
    return *w;
}

bool interruptCallback(JSContext* cx);

// One loaded program in one runtime: its realm and entry.
struct Realm {
    uint64_t program = 0;
    std::unique_ptr<JS::PersistentRootedObject> global;
    std::unique_ptr<JS::PersistentRootedValue> runner;
};

struct Runtime {
    JSContext* cx = nullptr;
    std::string startError;
    DroppingJobQueue jobs;
    std::atomic<bool> interrupted{false};
    std::unique_ptr<JS::PersistentRootedObject> compileGlobal;
    std::list<Realm> realms;  // most recently used first
    size_t heapBudget = 0;    // as last applied

    // Applies the process's current heap budget; only on the runtime's own thread.
    void applyHeapBudget() {
        const size_t wanted = process().heapBudgetBytes.load();
        if (wanted == heapBudget) return;
        heapBudget = wanted;
        JS_SetGCParameter(cx, JSGC_MAX_BYTES, static_cast<uint32_t>(wanted ? wanted : JS::DefaultHeapMaxBytes));
    }

    Runtime() {
        Process& p = process();
        if (!p.startError.empty()) {
            startError = p.startError;
            return;
        }
        cx = JS_NewContext(JS::DefaultHeapMaxBytes);
        if (!cx) {
            startError = "could not create an ECMAScript engine context";
            return;
        }
        ++p.runtimes;
        JS_SetContextPrivate(cx, this);
        // A server keeps a runtime on each of its busy threads for as long as it runs. The engine's
        // defaults suit one browser tab: a nursery of up to 16 MiB, no collection below 27 MB and
        // up to 30 empty 1 MiB chunks kept for later, all of it per runtime. Policies are small
        // and short: collect early, and hand empty chunks back.
        JS_SetGCParameter(cx, JSGC_MAX_NURSERY_BYTES, 1 << 20);
        JS_SetGCParameter(cx, JSGC_ALLOCATION_THRESHOLD, 4);
        JS_SetGCParameter(cx, JSGC_MIN_EMPTY_CHUNK_COUNT, 0);
        JS_SetGCParameter(cx, JSGC_MAX_EMPTY_CHUNK_COUNT, 1);
        JS_SetNativeStackQuota(cx, nativeStackQuota());
        // Source-map comments are neither followed nor recorded; no WebAssembly.
        JS::ContextOptionsRef(cx).setSourcePragmas(false).setWasm(false);
        // A cache made for another engine build is ignored and the built-ins are compiled.
        if (!JS::InitSelfHostedCode(cx, p.builtIns)) {
            startError = "could not initialise the ECMAScript engine's built-in code";
            return;
        }
        JS::SetJobQueue(cx, &jobs);
        JS_AddInterruptCallback(cx, interruptCallback);
        JSObject* global = newGlobal();
        if (!global) {
            startError = "could not create the ECMAScript engine's global object";
            return;
        }
        compileGlobal = std::make_unique<JS::PersistentRootedObject>(cx, global);
    }

    ~Runtime() {
        if (!cx) return;
        realms.clear();
        compileGlobal.reset();
        JS_DestroyContext(cx);
        --process().runtimes;
    }

    JSObject* newGlobal() {
        JS::RealmOptions options;
        options.creationOptions().setDefineSharedArrayBufferConstructor(false);
        return JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options);
    }
};

bool interruptCallback(JSContext* cx) {
    auto* rt = static_cast<Runtime*>(JS_GetContextPrivate(cx));
    // Returning false ends the running script with an uncatchable error.
    return !(rt && rt->interrupted.load());
}

void initialiseProcess(Process& p);

Runtime& runtime() {
    Process& p = process();
    std::call_once(p.once, [&] { initialiseProcess(p); });
    thread_local Runtime rt;
    return rt;
}

void shutDown() {
    // Runtimes of threads still running at exit keep the engine up; their memory goes with the process.
    if (process().runtimes.load() == 0) JS_ShutDown();
}

// The pre-compiled built-ins beside this plugin, or an empty span when there are none. The
// bytes must stay alive until the engine shuts down, so they are kept with the process's state.
JS::SelfHostedCache builtInsCache() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&builtInsCache), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + zelk::engine::kCacheFileName;
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string& kept = process().builtInsBytes;
    kept = bytes.str();
    return JS::SelfHostedCache(reinterpret_cast<const uint8_t*>(kept.data()), kept.size());
}

void initialiseProcess(Process& p) {
    JS::SetProcessBuildIdOp(zelk::engine::appendEngineBuildID);
    if (!JS_Init()) {
        p.startError = "could not start the ECMAScript engine";
        return;
    }
    std::atexit(shutDown);
    p.builtIns = builtInsCache();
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

// Turns the pending exception into "Name: message" and its line; `code` is the result for a
// readable exception.
int reportPendingError(JSContext* cx, zelk_engine_diagnostic* out, int code = ZELK_ENGINE_SCRIPT_ERROR) {
    if (JS_IsThrowingOutOfMemory(cx)) {
        JS_ClearPendingException(cx);
        return fail(out, ZELK_ENGINE_OUT_OF_MEMORY, "out of memory", 0);
    }
    JS::ExceptionStack stack(cx);
    if (!JS::StealPendingExceptionStack(cx, &stack)) {
        // An uncatchable failure such as running out of memory leaves no exception.
        return fail(out, ZELK_ENGINE_OUT_OF_MEMORY, "the ECMAScript engine failed without reporting an error", 0);
    }
    JS::ErrorReportBuilder builder(cx);
    if (!builder.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects) || !builder.report()) {
        JS_ClearPendingException(cx);
        return fail(out, code, "the script threw a value that cannot be read", 0);
    }
    const char* text = builder.toStringResult().c_str();
    std::string message = text && *text ? text : "Error";
    if (message.rfind("InternalError: too much recursion", 0) == 0) code = ZELK_ENGINE_TOO_DEEP;
    return fail(out, code, message, builder.report()->lineno);
}

JSScript* compileIn(JSContext* cx, const char* program, size_t length, bool keepResult) {
    JS::CompileOptions options(cx);
    // A classic script under an empty source name, parsed whole so that every early error
    // of nested functions is reported now rather than on first call.
    options.setFileAndLine("", 1).setForceFullParse().setNoScriptRval(!keepResult);
    JS::SourceText<mozilla::Utf8Unit> source;
    if (!source.init(cx, program, length, JS::SourceOwnership::Borrowed)) return nullptr;
    return JS::Compile(cx, options, source);
}

// Wraps the entry so that one JSON text in gives one JSON text out. The JSON functions are
// taken before the program runs, so a program cannot replace them for its own input.
constexpr char kRunnerFactory[] =
    "(function () {\n"
    "  'use strict';\n"
    "  const parse = JSON.parse, stringify = JSON.stringify, apply = Reflect.apply;\n"
    "  return function (entry) {\n"
    "    return function (text) {\n"
    "      const out = stringify(apply(entry, undefined, parse(text)));\n"
    "      return out === undefined ? '' : out;\n"
    "    };\n"
    "  };\n"
    "})()";

// Creates the program's realm in this runtime: setup, then the program, whose completion value
// is the entry. Fails with the pending exception.
bool instantiate(Runtime& rt, const zelk_engine_program& program, Realm& realm, zelk_engine_diagnostic* out,
                 int& code) {
    JSContext* cx = rt.cx;
    JS::RootedObject global(cx, rt.newGlobal());
    if (!global) {
        code = reportPendingError(cx, out, ZELK_ENGINE_FAILURE);
        return false;
    }
    JSAutoRealm ar(cx, global);
    JS::RootedValue factory(cx);
    JS::RootedScript script(cx, compileIn(cx, kRunnerFactory, sizeof kRunnerFactory - 1, true));
    if (!script || !JS_ExecuteScript(cx, script, &factory)) {
        code = reportPendingError(cx, out, ZELK_ENGINE_FAILURE);
        return false;
    }
    if (!program.setup.empty()) {
        script = compileIn(cx, program.setup.data(), program.setup.size(), false);
        if (!script || !JS_ExecuteScript(cx, script)) {
            code = reportPendingError(cx, out);
            return false;
        }
    }
    JS::RootedValue entry(cx);
    script = compileIn(cx, program.text.data(), program.text.size(), true);
    if (!script || !JS_ExecuteScript(cx, script, &entry)) {
        code = reportPendingError(cx, out);
        return false;
    }
    if (!entry.isObject() || !JS::IsCallable(&entry.toObject())) {
        code = fail(out, ZELK_ENGINE_SCRIPT_ERROR, "TypeError: the program's entry is not a function", 0);
        return false;
    }
    JS::RootedValue runner(cx);
    JS::RootedValueArray<1> args(cx);
    args[0].set(entry);
    if (!JS_CallFunctionValue(cx, nullptr, factory, args, &runner)) {
        code = reportPendingError(cx, out, ZELK_ENGINE_FAILURE);
        return false;
    }
    realm.program = program.id;
    realm.global = std::make_unique<JS::PersistentRootedObject>(cx, global);
    realm.runner = std::make_unique<JS::PersistentRootedValue>(cx, runner);
    return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int zelk_engine_abi_version(void) { return ZELK_ENGINE_ABI_VERSION; }

__attribute__((visibility("default"))) const char* zelk_engine_name(void) { return "spidermonkey"; }

__attribute__((visibility("default"))) int zelk_engine_compile(const char* program, size_t length,
                                                               zelk_engine_diagnostic* out) {
    out->message = nullptr;
    out->line = 0;
    Runtime& rt = runtime();
    if (!rt.startError.empty()) return fail(out, ZELK_ENGINE_FAILURE, rt.startError, 0);
    JSContext* cx = rt.cx;
    JSAutoRealm realm(cx, *rt.compileGlobal);
    JS::RootedScript script(cx, compileIn(cx, program, length, false));
    if (script) return ZELK_ENGINE_COMPILED;
    // Nesting too deep to parse is the program's fault; no memory left is the engine's.
    const int code = reportPendingError(cx, out);
    return code == ZELK_ENGINE_TOO_DEEP        ? ZELK_ENGINE_SCRIPT_ERROR
           : code == ZELK_ENGINE_OUT_OF_MEMORY ? ZELK_ENGINE_FAILURE
                                               : code;
}

__attribute__((visibility("default"))) void zelk_engine_release(zelk_engine_diagnostic* diagnostic) {
    if (!diagnostic) return;
    std::free(diagnostic->message);
    diagnostic->message = nullptr;
}

__attribute__((visibility("default"))) int zelk_engine_set_limits(const zelk_engine_limits* limits) {
    if (!limits) return ZELK_ENGINE_FAILURE;
    process().timeBudgetMs = limits->time_budget_ms;
    process().heapBudgetBytes = limits->heap_budget_bytes;
    return 0;
}

__attribute__((visibility("default"))) int zelk_engine_load(const char* setup, size_t setupLength, const char* program,
                                                            size_t length, zelk_engine_program** programOut,
                                                            zelk_engine_diagnostic* out) {
    *programOut = nullptr;
    // The setup is the host's own code, checked when it is first run.
    const int compiled = zelk_engine_compile(program, length, out);
    if (compiled != ZELK_ENGINE_COMPILED) return compiled;
    *programOut = new zelk_engine_program{process().nextProgram++, std::string(setup ? setup : "", setupLength),
                                          std::string(program, length)};
    return ZELK_ENGINE_COMPILED;
}

__attribute__((visibility("default"))) void zelk_engine_unload(zelk_engine_program* program) { delete program; }

__attribute__((visibility("default"))) int zelk_engine_evaluate(const zelk_engine_program* program, const char* input,
                                                                size_t length, zelk_engine_diagnostic* out) {
    out->message = nullptr;
    out->line = 0;
    Runtime& rt = runtime();
    if (!rt.startError.empty()) return fail(out, ZELK_ENGINE_FAILURE, rt.startError, 0);
    JSContext* cx = rt.cx;

    rt.applyHeapBudget();
    const unsigned budget = process().timeBudgetMs.load();
    rt.interrupted = false;
    std::optional<Watchdog::Handle> armed;
    if (budget > 0) armed = watchdog().arm(cx, std::chrono::milliseconds(budget), &rt.interrupted);

    int code = ZELK_ENGINE_COMPILED;
    bool dropRealm = false;
    auto it =
        std::find_if(rt.realms.begin(), rt.realms.end(), [&](const Realm& r) { return r.program == program->id; });
    if (it != rt.realms.end()) {
        rt.realms.splice(rt.realms.begin(), rt.realms, it);
    } else {
        rt.realms.emplace_front();
        if (!instantiate(rt, *program, rt.realms.front(), out, code)) dropRealm = true;
        if (rt.realms.size() > kRealmsPerThread) rt.realms.pop_back();
    }
    if (code == ZELK_ENGINE_COMPILED) {
        Realm& realm = rt.realms.front();
        JSAutoRealm ar(cx, *realm.global);
        JS::RootedValue result(cx);
        JS::RootedValueArray<1> args(cx);
        JSString* text = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(input, length));
        if (text) args[0].setString(text);
        if (!text || !JS_CallFunctionValue(cx, nullptr, *realm.runner, args, &result)) {
            code = reportPendingError(cx, out);
            // A script stopped half-way may have left its realm in any state.
            dropRealm = code != ZELK_ENGINE_SCRIPT_ERROR;
        } else if (!result.isString()) {
            code = fail(out, ZELK_ENGINE_FAILURE, "the runner returned no text", 0);
        } else {
            JS::RootedString str(cx, result.toString());
            JS::UniqueChars utf8 = JS_EncodeStringToUTF8(cx, str);
            if (!utf8)
                code = reportPendingError(cx, out);
            else
                out->message = copyText(utf8.get());
        }
    }
    if (armed) watchdog().disarm(*armed);
    if (rt.interrupted.load() && code != ZELK_ENGINE_COMPILED) {
        JS_ClearPendingException(cx);
        zelk_engine_release(out);
        code = fail(out, ZELK_ENGINE_TIMEOUT, "the script ran past its time budget", 0);
        dropRealm = true;
    }
    rt.interrupted = false;
    if (dropRealm) {
        rt.realms.pop_front();
        // What a runaway script allocated goes now, not at the next evaluation's expense.
        JS_GC(cx);
    }
    return code;
}

}  // extern "C"
