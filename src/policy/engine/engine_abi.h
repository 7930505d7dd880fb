// The narrow C interface between zelk and the ECMAScript engine plugin.
// The plugin is a separate shared library so that only the commands that compile
// scripts pay for loading and starting the engine; zelk itself never links it.
// Both sides include this header; bump the version on any change of layout or meaning.
#ifndef ZELK_POLICY_ENGINE_ABI_H
#define ZELK_POLICY_ENGINE_ABI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZELK_ENGINE_ABI_VERSION 1

// Results of zelk_engine_compile.
#define ZELK_ENGINE_COMPILED 0      // the program compiled
#define ZELK_ENGINE_SCRIPT_ERROR 1  // the engine rejected the program: message and line are set
#define ZELK_ENGINE_FAILURE 2       // the engine could not run at all: message is set

typedef struct zelk_engine_diagnostic {
    char* message;  // UTF-8, NUL-terminated, owned by the plugin; NULL when compiled
    unsigned line;  // one-based line in the program; 0 when unknown
} zelk_engine_diagnostic;

typedef int (*zelk_engine_abi_version_fn)(void);
typedef const char* (*zelk_engine_name_fn)(void);
typedef int (*zelk_engine_compile_fn)(const char* program, size_t length, zelk_engine_diagnostic* out);
typedef void (*zelk_engine_release_fn)(zelk_engine_diagnostic* diagnostic);

// Exported by the plugin:
//   int zelk_engine_abi_version(void);
//   const char* zelk_engine_name(void);
//   int zelk_engine_compile(const char* program, size_t length, zelk_engine_diagnostic* out);
//     Parses and compiles the UTF-8 program as a classic script without running it.
//     Must always be called from the same thread: the engine is started on the first call
//     and lives until the process ends.
//   void zelk_engine_release(zelk_engine_diagnostic* diagnostic);

#ifdef __cplusplus
}
#endif

#endif
