# Read by cpack when it makes the packages. The run-time dependencies of the zelk and zelk-standin
# packages are those dpkg-shlibdeps finds in their binaries (the libraries they link, at the
# versions their symbols need), plus the declared ones of install.cmake. They are worked out
# here rather than by CPack's own shlibdeps step, which would also give the zelk package ldconfig
# maintainer scripts for the plugin under /usr/lib: the plugin is private to zelk, ldconfig has
# nothing to do for it, and a package without maintainer scripts leaves no trace once removed.
if(CPACK_GENERATOR STREQUAL "DEB")
  # zelk_shlibdeps(VAR FILES...): appends the shared-library dependencies of FILES to VAR.
  function(zelk_shlibdeps var)
    set(dir "${CPACK_ZELK_BINARY_DIR}/shlibdeps")
    file(REMOVE_RECURSE "${dir}")
    file(MAKE_DIRECTORY "${dir}/debian")
    file(TOUCH "${dir}/debian/control")
    execute_process(
      COMMAND dpkg-shlibdeps -O ${ARGN}
      WORKING_DIRECTORY "${dir}"
      RESULT_VARIABLE result
      OUTPUT_VARIABLE output
      ERROR_VARIABLE error)
    file(REMOVE_RECURSE "${dir}")
    if(NOT result EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]*)")
      message(FATAL_ERROR "dpkg-shlibdeps failed (install dpkg-dev): ${error}")
    endif()
    set(${var} "${${var}}, ${CMAKE_MATCH_1}" PARENT_SCOPE)
  endfunction()
  zelk_shlibdeps(CPACK_DEBIAN_ZELK_PACKAGE_DEPENDS ${CPACK_ZELK_LINKED_FILES})
  zelk_shlibdeps(CPACK_DEBIAN_ZELK-STANDIN_PACKAGE_DEPENDS ${CPACK_ZELK_STANDIN_LINKED_FILES})
endif()
