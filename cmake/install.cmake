# Installation, manual pages, completion files and the Debian package.
#
#   cmake --install build --prefix P     P/bin/zelk, P/lib/zelk/ (the engine plugin and its
#                                        cache), P/share/man/man1, and the bash, zsh and fish
#                                        completion files under P/share
#   scripts/package                      build/zelk_<version>_<arch>.deb
#
# zelk finds its plugin relative to its own executable: beside it in the build tree, in
# ../lib/zelk/ once installed (policy/engine_loader.cpp).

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

install(TARGETS zelk RUNTIME DESTINATION bin)
install(TARGETS zelk_policy_engine LIBRARY DESTINATION lib/zelk)
install(FILES $<TARGET_FILE_DIR:zelk_policy_engine>/libzelk-policy-engine.cache DESTINATION lib/zelk)
install(DIRECTORY ${ZELK_DOCS_DIR}/man1 DESTINATION share/man FILES_MATCHING PATTERN "*.1")
install(FILES ${ZELK_DOCS_DIR}/completions/zelk DESTINATION share/bash-completion/completions)
install(FILES ${ZELK_DOCS_DIR}/completions/_zelk DESTINATION ${ZELK_ZSH_COMPLETION_DIR})
install(FILES ${ZELK_DOCS_DIR}/completions/zelk.fish DESTINATION share/fish/vendor_completions.d)

# The Debian package (scripts/package runs cpack). Run-time dependencies: dpkg-shlibdeps reads
# them from what zelk and the plugin link (libc, the script engine and what it needs), with
# the versions those libraries' symbols require (cpack_project.cmake). libcurl is opened only
# when a request is made, so no tool can see it: it is declared here, at the version that
# restricts transfers to HTTP and HTTPS by name (CURLOPT_PROTOCOLS_STR, curl 7.85).
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ZELK_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT ZELK_DEB_ARCH)
  set(ZELK_DEB_ARCH amd64)
endif()
set(ZELK_PACKAGE_MAINTAINER "zelk developers" CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelk)
set(CPACK_PACKAGE_VERSION ${ZELK_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zero-trust API access for agents")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "zelk_${ZELK_VERSION}_${ZELK_DEB_ARCH}.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZELK_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZELK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above is the first line of the package's description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "zelk is the command-line client of a hosted service that gives automated agents\n\
zero-trust access to upstream APIs. Operators use it to manage API Instances,\n\
Clients, bindings, temporary credentials, Policies, Teams and evidence.")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake)
set(CPACK_ZELK_BINARY_DIR ${CMAKE_BINARY_DIR})
set(CPACK_ZELK_LINKED_FILES ${CMAKE_BINARY_DIR}/zelk ${CMAKE_BINARY_DIR}/libzelk-policy-engine.so)
# Completion in a new bash needs the bash-completion loader.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
include(CPack)
