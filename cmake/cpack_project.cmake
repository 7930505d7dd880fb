# Read by cpack when it makes a package. The Debian package's run-time dependencies are those
# dpkg-shlibdeps finds in zelk and its plugin (the libraries they link, at the versions their
# symbols need), plus the declared ones of install.cmake. They are worked out here rather than
# by CPack's own shlibdeps step, which would also give the package ldconfig maintainer scripts
# for the plugin under /usr/lib: the plugin is private to zelk, ldconfig has nothing to do for
# it, and a package without maintainer scripts leaves no trace once removed.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(_zelk_dir "${CPACK_ZELK_BINARY_DIR}/shlibdeps")
  file(REMOVE_RECURSE "${_zelk_dir}")
  file(MAKE_DIRECTORY "${_zelk_dir}/debian")
  file(TOUCH "${_zelk_dir}/debian/control")
  execute_process(
    COMMAND dpkg-shlibdeps -O ${CPACK_ZELK_LINKED_FILES}
    WORKING_DIRECTORY "${_zelk_dir}"
    RESULT_VARIABLE _zelk_result
    OUTPUT_VARIABLE _zelk_output
    ERROR_VARIABLE _zelk_error)
  if(NOT _zelk_result EQUAL 0 OR NOT _zelk_output MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps failed (install dpkg-dev): ${_zelk_error}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
  file(REMOVE_RECURSE "${_zelk_dir}")
endif()
