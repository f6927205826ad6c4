# Installation and the Debian package. `cmake --install` puts bin/fetchbench,
# its man page and its documents under the prefix; CPack makes the .deb from
# the same rules, with the dependencies that dpkg-shlibdeps reads off the binary.

include(GNUInstallDirs)

install(TARGETS fetchbench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The man page carries the version set in project() and the month of the
# newest entry of packaging/changelog (the release it describes); the portable
# tarballs take this file too (scripts/release/package.sh).
file(STRINGS packaging/changelog newest_trailer REGEX "^ -- .*>  [A-Z][a-z][a-z], [0-9][0-9]? [A-Z][a-z][a-z] [0-9]+ "
  LIMIT_COUNT 1)
if(NOT newest_trailer MATCHES ", [0-9][0-9]? ([A-Z][a-z][a-z]) ([0-9]+) ")
  message(FATAL_ERROR "packaging/changelog: no dated entry for the man page")
endif()
set(months Jan January Feb February Mar March Apr April May May Jun June Jul July Aug August Sep September
  Oct October Nov November Dec December)
list(FIND months ${CMAKE_MATCH_1} month_index)
math(EXPR month_index "${month_index} + 1")
list(GET months ${month_index} month)
set(FETCHBENCH_MAN_DATE "${month} ${CMAKE_MATCH_2}")
configure_file(doc/fetchbench.1.in fetchbench.1 @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fetchbench.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The README is the user's reference, which the man page points to.
install(FILES README.md packaging/copyright packaging/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fetchbench)
set(CPACK_PACKAGE_VENDOR "fetchbench developers")
set(CPACK_PACKAGE_CONTACT "fetchbench developers <maintainers@users.noreply.fetchbench.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "measure how quickly a web server serves one URL")
set(CPACK_PACKAGE_DESCRIPTION
    "fetchbench GETs a URL twenty times in a row through one HTTP client that keeps\n"
    "connections alive, reads and discards every body, and prints the request\n"
    "count, the total and the average time. Its client speaks HTTP/1.1 and HTTP/2\n"
    "over TLS, inflates gzip, follows redirects and takes http, https and SOCKS 5\n"
    "proxies from the environment.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress-documents.cmake)
include(CPack)
