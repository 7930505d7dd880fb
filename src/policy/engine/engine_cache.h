// The engine's built-in library, pre-compiled once at build time and stored beside the
// plugin. Compiling the built-ins is most of the engine's start-up, so a check that can
// decode them instead starts several times faster. The cache is tied to the exact engine
// library it was made with; with any other the engine ignores it and compiles the built-ins.
#ifndef ZELK_POLICY_ENGINE_CACHE_H
#define ZELK_POLICY_ENGINE_CACHE_H

#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include <js/BuildId.h>
#include <js/Initialization.h>
#include <jsapi.h>

namespace zelk::engine {

inline constexpr const char* kCacheFileName = "libzelk-policy-engine.cache";

// The path of the engine library loaded in this process, or empty.
inline std::string loadedEngineLibrary() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/libmozjs-")) {
                *static_cast<std::string*>(data) = info->dlpi_name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

// The engine's version and the identity of the engine library file on disk.
inline std::string engineBuildID() {
    std::string id = "zelk-engine-cache-1/";
    id += JS_GetImplementationVersion();
    std::string library = loadedEngineLibrary();
    struct stat st {};
    if (!library.empty() && ::stat(library.c_str(), &st) == 0) {
        id += "/" + library + "/" + std::to_string(st.st_size) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
              std::to_string(st.st_mtim.tv_nsec) + "/" + std::to_string(st.st_ino);
    }
    return id;
}

// Registered with JS::SetProcessBuildIdOp: the cache's header carries this id, and a cache
// with another id is not used.
inline bool appendEngineBuildID(JS::BuildIdCharVector* buildID) {
    static const std::string id = engineBuildID();
    return buildID->append(id.data(), id.size());
}

}  // namespace zelk::engine

#endif
