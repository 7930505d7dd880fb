// The narrow C interface between its users (zelk, the stand-in) and the ECMAScript engine plugin.
// The plugin is a separate shared library so that only the programs and commands that run
// scripts pay for loading and starting the engine; zelk itself never links it.
// Both sides include this header; bump the version on any change of layout or meaning.
#ifndef ZELK_POLICY_ENGINE_ABI_H
#define ZELK_POLICY_ENGINE_ABI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZELK_ENGINE_ABI_VERSION 2

// Results of zelk_engine_compile, zelk_engine_load and zelk_engine_evaluate.
#define ZELK_ENGINE_COMPILED 0       // the program compiled (evaluate: it ran and gave a result)
#define ZELK_ENGINE_SCRIPT_ERROR 1   // the engine rejected the program, or it threw: message and line are set
#define ZELK_ENGINE_FAILURE 2        // the engine could not run at all: message is set
#define ZELK_ENGINE_TIMEOUT 3        // evaluate: the time budget ran out and the script was stopped
#define ZELK_ENGINE_OUT_OF_MEMORY 4  // evaluate: the runtime's memory budget ran out
#define ZELK_ENGINE_TOO_DEEP 5       // evaluate: the script recursed past the stack budget

typedef struct zelk_engine_diagnostic {
    char* message;  // UTF-8, NUL-terminated, owned by the plugin; NULL when compiled
    unsigned line;  // one-based line in the program; 0 when unknown
} zelk_engine_diagnostic;

// The budgets of every runtime; a change applies from each runtime's next evaluation.
typedef struct zelk_engine_limits {
    unsigned time_budget_ms;   // per evaluation; 0 means none
    size_t heap_budget_bytes;  // per runtime (one per thread); 0 means the engine's default
} zelk_engine_limits;

// A program loaded for evaluation; opaque, shared by all threads.
typedef struct zelk_engine_program zelk_engine_program;

typedef int (*zelk_engine_abi_version_fn)(void);
typedef const char* (*zelk_engine_name_fn)(void);
typedef int (*zelk_engine_compile_fn)(const char* program, size_t length, zelk_engine_diagnostic* out);
typedef void (*zelk_engine_release_fn)(zelk_engine_diagnostic* diagnostic);
typedef int (*zelk_engine_set_limits_fn)(const zelk_engine_limits* limits);
typedef int (*zelk_engine_load_fn)(const char* setup, size_t setupLength, const char* program, size_t length,
                                   zelk_engine_program** program_out, zelk_engine_diagnostic* out);
typedef void (*zelk_engine_unload_fn)(zelk_engine_program* program);
typedef int (*zelk_engine_evaluate_fn)(const zelk_engine_program* program, const char* input, size_t length,
                                       zelk_engine_diagnostic* out);

// Exported by the plugin:
//   int zelk_engine_abi_version(void);
//   const char* zelk_engine_name(void);
//   int zelk_engine_compile(const char* program, size_t length, zelk_engine_diagnostic* out);
//     Parses and compiles the UTF-8 program as a classic script without running it.
//   void zelk_engine_release(zelk_engine_diagnostic* diagnostic);
//   int zelk_engine_set_limits(const zelk_engine_limits* limits);
//     Sets the budgets of all runtimes; 0 on success.
//   int zelk_engine_load(setup, setupLength, program, length, &program_out, out);
//     Compiles the program (as zelk_engine_compile) and keeps it for evaluation. Each thread
//     that evaluates it gets a realm of its own in its own runtime, where `setup` runs first,
//     then the program once; the program's completion value is its entry function.
//   void zelk_engine_unload(zelk_engine_program* program);
//     Frees the program; no evaluation of it may be running or start later.
//   int zelk_engine_evaluate(program, input, length, out);
//     Calls the entry with the elements of `input`, a JSON array, as its arguments, within the
//     budgets, and returns ZELK_ENGINE_COMPILED with out->message holding the result as JSON
//     (empty when the result has no JSON form), or a failure code with its message. Any thread
//     may call it, many at once; a failure never affects another thread or evaluation.
// Every thread that uses the plugin gets its own runtime, started on first use and ended when
// the thread ends.

#ifdef __cplusplus
}
#endif

#endif
