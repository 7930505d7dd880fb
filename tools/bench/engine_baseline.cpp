// The yardstick of the `policy check` bench: a program that only starts the script engine zelk's
// plugin embeds and compiles one file's text as a classic script, as the plugin does.
#include <fstream>
#include <sstream>
#include <string>

#include <js/CompilationAndEvaluation.h>
#include <js/Initialization.h>
#include <js/SourceText.h>
#include <jsapi.h>

static const JSClass kGlobal = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

int main(int, char** argv) {
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string program = text.str();
    if (!JS_Init()) return 2;
    JSContext* cx = JS_NewContext(JS::DefaultHeapMaxBytes);
    if (!cx || !JS::InitSelfHostedCode(cx)) return 2;
    int status = 1;
    {
        JS::RealmOptions realmOptions;
        JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobal, nullptr, JS::FireOnNewGlobalHook, realmOptions));
        if (!global) return 2;
        JSAutoRealm realm(cx, global);
        JS::CompileOptions options(cx);
        options.setFileAndLine("", 1);
        JS::SourceText<mozilla::Utf8Unit> source;
        if (source.init(cx, program.data(), program.size(), JS::SourceOwnership::Borrowed)) {
            JS::RootedScript script(cx, JS::Compile(cx, options, source));
            status = script ? 0 : 1;
        }
    }
    JS_DestroyContext(cx);
    JS_ShutDown();
    return status;
}
