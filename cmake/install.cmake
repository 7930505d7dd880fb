# Installation, manual pages, completion files and the Debian packages.
#
#   cmake --install build --prefix P     P/bin/zelk, P/lib/zelk/ (the engine plugin and its
#                                        cache), P/share/man/man1, and the bash, zsh and fish
#                                        completion files under P/share
#   cmake --install build --prefix P --component zelk-standin
#                                        P/bin/zelk-standin and zelk-standin-upstream, their pages
#                                        (once both are built)
#   cmake --install build --prefix P --component zelk-policy
#                                        P/bin/zelk-policy and the Policy SDK in P/lib/zelk-policy/
#                                        (once scripts/package has staged it)
#   scripts/package                      build/zelk_<version>_<arch>.deb, zelk-standin_<version>_<arch>.deb,
#                                        zelk-policy_<version>_all.deb and the SDK's npm tarball
#
# zelk finds its plugin relative to its own executable: beside it in the build tree, in
# ../lib/zelk/ once installed (policy/engine_loader.cpp). The stand-in loads the same plugin the
# same way, so an installed stand-in needs zelk's package beside it.

if(PROJECT_VERSION)
  set(ZELK_VERSION ${PROJECT_VERSION})
else()
  set(ZELK_VERSION 0.1.0)
endif()

# The manual pages and completion files come from the command tree itself, so they say what
# --help and `zelk completion` say.
add_executable(zelk_manpages ${CMAKE_SOURCE_DIR}/tools/manpages/main.cpp ${CMAKE_SOURCE_DIR}/tools/manpages/manpage.cpp)
target_link_libraries(zelk_manpages PRIVATE zelk_core)
set(ZELK_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
add_custom_command(
  OUTPUT ${ZELK_DOCS_DIR}/docs.stamp
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:zelk_manpages> ${ZELK_DOCS_DIR} ${ZELK_VERSION}
  COMMAND ${CMAKE_COMMAND} -E touch ${ZELK_DOCS_DIR}/docs.stamp
  DEPENDS zelk_manpages
  COMMENT "Writing the manual pages and completion files"
  VERBATIM)
add_custom_target(zelk_docs ALL DEPENDS ${ZELK_DOCS_DIR}/docs.stamp)

# The tests check the page writer on its own.
if(ZELK_TESTS)
  target_sources(zelk_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools/manpages/manpage.cpp)
  target_include_directories(zelk_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools)
endif()

# Where the shells look for completion files under a prefix: bash-completion loads
# share/bash-completion/completions/<command> on demand; Debian's zsh reads
# share/zsh/vendor-completions (zsh built elsewhere: share/zsh/site-functions); fish reads
# share/fish/vendor_completions.d.
set(ZELK_ZSH_COMPLETION_DIR share/zsh/vendor-completions CACHE STRING
    "Directory under the install prefix for the zsh completion file")

install(TARGETS zelk RUNTIME DESTINATION bin COMPONENT zelk)
install(TARGETS zelk_policy_engine LIBRARY DESTINATION lib/zelk COMPONENT zelk)
install(FILES $<TARGET_FILE_DIR:zelk_policy_engine>/libzelk-policy-engine.cache DESTINATION lib/zelk COMPONENT zelk)
install(DIRECTORY ${ZELK_DOCS_DIR}/man1 DESTINATION share/man COMPONENT zelk FILES_MATCHING PATTERN "*.1")
install(FILES ${ZELK_DOCS_DIR}/completions/zelk DESTINATION share/bash-completion/completions COMPONENT zelk)
install(FILES ${ZELK_DOCS_DIR}/completions/_zelk DESTINATION ${ZELK_ZSH_COMPLETION_DIR} COMPONENT zelk)
install(FILES ${ZELK_DOCS_DIR}/completions/zelk.fish DESTINATION share/fish/vendor_completions.d COMPONENT zelk)

# The stand-in and its echo upstream, for the walkthrough on one machine. Not part of a plain
# `cmake --install`: the build that scripts/test installs has no stand-in.
install(TARGETS zelk-standin zelk-standin-upstream RUNTIME DESTINATION bin COMPONENT zelk-standin EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/standin/man/zelk-standin.1 ${CMAKE_SOURCE_DIR}/standin/man/zelk-standin-upstream.1
        DESTINATION share/man/man1 COMPONENT zelk-standin EXCLUDE_FROM_ALL)

# The Policy builder: the SDK as npm packs it, with its locked production dependencies
# (typescript), staged in ZELK_POLICY_STAGE by scripts/package; `zelk-policy` on the PATH is a
# relative link to its bin script, whose own directory is where Node.js resolves the SDK's
# imports from. The link is relative so that the tree works under any prefix or root.
set(ZELK_POLICY_STAGE ${CMAKE_BINARY_DIR}/zelk-policy)
install(CODE "if(NOT EXISTS \"${ZELK_POLICY_STAGE}/node_modules/typescript/package.json\")
  message(FATAL_ERROR \"${ZELK_POLICY_STAGE} holds no staged Policy SDK: scripts/package stages it\")
endif()" COMPONENT zelk-policy EXCLUDE_FROM_ALL)
install(DIRECTORY ${ZELK_POLICY_STAGE}/ DESTINATION lib/zelk-policy USE_SOURCE_PERMISSIONS
        COMPONENT zelk-policy EXCLUDE_FROM_ALL)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK ../lib/zelk-policy/bin/zelk-policy.mjs ${CMAKE_BINARY_DIR}/packaging/zelk-policy SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/zelk-policy DESTINATION bin COMPONENT zelk-policy EXCLUDE_FROM_ALL)

# The Debian packages (scripts/package runs cpack), one per component:
#   zelk          zelk, its engine plugin, pages and completion files
#   zelk-standin  the stand-in and the echo upstream; it runs Scripted Policies in zelk's plugin,
#                 so it needs zelk of the same version, and compiles their TypeScript with the
#                 Policy builder, which it recommends
#   zelk-policy   the Policy builder, for Node.js
# Run-time dependencies of the binaries: dpkg-shlibdeps reads them from what they link, with the
# versions those libraries' symbols require (cpack_project.cmake). libcurl is opened only when
# zelk makes a request, so no tool can see it: it is declared here, at the version that
# restricts transfers to HTTP and HTTPS by name (CURLOPT_PROTOCOLS_STR, curl 7.85).
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ZELK_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT ZELK_DEB_ARCH)
  set(ZELK_DEB_ARCH amd64)
endif()
set(ZELK_PACKAGE_MAINTAINER "zelk developers" CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL zelk zelk-standin zelk-policy)
set(CPACK_PACKAGE_NAME zelk)
set(CPACK_PACKAGE_VERSION ${ZELK_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZELK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake)
set(CPACK_ZELK_BINARY_DIR ${CMAKE_BINARY_DIR})
# Each description's first line is its package's summary (CPack would put one shared summary,
# CPACK_PACKAGE_DESCRIPTION_SUMMARY, before all three, so that is left unset).

set(CPACK_DEBIAN_ZELK_PACKAGE_NAME zelk)
set(CPACK_DEBIAN_ZELK_FILE_NAME "zelk_${ZELK_VERSION}_${ZELK_DEB_ARCH}.deb")
set(CPACK_DEBIAN_ZELK_PACKAGE_ARCHITECTURE ${ZELK_DEB_ARCH})
set(CPACK_DEBIAN_ZELK_DESCRIPTION
    "Zero-trust API access for agents\n\
zelk is the command-line client of a hosted service that gives automated agents\n\
zero-trust access to upstream APIs. Operators use it to manage API Instances,\n\
Clients, bindings, temporary credentials, Policies, Teams and evidence.")
set(CPACK_DEBIAN_ZELK_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
set(CPACK_ZELK_LINKED_FILES ${CMAKE_BINARY_DIR}/zelk ${CMAKE_BINARY_DIR}/libzelk-policy-engine.so)
# Completion in a new bash needs the bash-completion loader.
set(CPACK_DEBIAN_ZELK_PACKAGE_RECOMMENDS "bash-completion")

set(CPACK_DEBIAN_ZELK-STANDIN_PACKAGE_NAME zelk-standin)
set(CPACK_DEBIAN_ZELK-STANDIN_FILE_NAME "zelk-standin_${ZELK_VERSION}_${ZELK_DEB_ARCH}.deb")
set(CPACK_DEBIAN_ZELK-STANDIN_PACKAGE_ARCHITECTURE ${ZELK_DEB_ARCH})
set(CPACK_DEBIAN_ZELK-STANDIN_DESCRIPTION
    "Local stand-in for zelk's hosted service\n\
zelk-standin serves zelk's Control Plane and Data Plane on two loopback ports\n\
over one SQLite database, and zelk-standin-upstream is an echo server for it to\n\
proxy to, so that zelk's walkthrough runs end to end on one machine.")
set(CPACK_DEBIAN_ZELK-STANDIN_PACKAGE_DEPENDS "zelk (= ${ZELK_VERSION})")
set(CPACK_ZELK_STANDIN_LINKED_FILES ${CMAKE_BINARY_DIR}/zelk-standin ${CMAKE_BINARY_DIR}/zelk-standin-upstream)
set(CPACK_DEBIAN_ZELK-STANDIN_PACKAGE_RECOMMENDS "zelk-policy (= ${ZELK_VERSION})")

set(CPACK_DEBIAN_ZELK-POLICY_PACKAGE_NAME zelk-policy)
set(CPACK_DEBIAN_ZELK-POLICY_FILE_NAME "zelk-policy_${ZELK_VERSION}_all.deb")
set(CPACK_DEBIAN_ZELK-POLICY_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_ZELK-POLICY_DESCRIPTION
    "Policy builder for zelk\n\
zelk-policy compiles a Scripted Policy's TypeScript entry into the policy.js\n\
artifact that `zelk policy build` and `zelk policy test` ask for, and that\n\
zelk-standin compiles drafts with. It comes with the Policy SDK's types and\n\
helpers and the TypeScript compiler version that the SDK locks.")
set(CPACK_DEBIAN_ZELK-POLICY_PACKAGE_DEPENDS "nodejs (>= 18)")
set(CPACK_DEBIAN_ZELK-POLICY_PACKAGE_SUGGESTS "zelk")
set(CPACK_DEBIAN_ZELK-POLICY_PACKAGE_SECTION devel)
include(CPack)
