# What `cmake --install` puts in place, and the packages that CPack makes of it:
# a .deb for Debian (with FETCHLIST_DEBIAN_LAYOUT) and a .zip for Windows.
option(FETCHLIST_DEBIAN_LAYOUT "Install as a Debian package lays files out" OFF)

configure_file(doc/fetchlist.1.in fetchlist.1 @ONLY)

if(WIN32)
  # The .zip holds the program, the README for Notepad and the example list.
  install(TARGETS fetchlist RUNTIME DESTINATION .)
  file(READ README.md readme)
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE ${CMAKE_BINARY_DIR}/README.txt "${readme}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS README.md)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt example/gnu.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME fetchlist-${PROJECT_VERSION}-win64)
elseif(FETCHLIST_DEBIAN_LAYOUT)
  install(TARGETS fetchlist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Debian keeps manual pages and changelogs compressed, without a time stamp.
  foreach(file IN ITEMS ${CMAKE_BINARY_DIR}/fetchlist.1 ${CMAKE_SOURCE_DIR}/doc/changelog)
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${name}.gz COMMAND gzip -9n -c ${file} > ${name}.gz DEPENDS ${file} VERBATIM)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS fetchlist.1.gz changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/fetchlist.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES example/gnu.txt DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  set(CPACK_GENERATOR DEB)
else()
  install(TARGETS fetchlist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/fetchlist.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME fetchlist)
set(CPACK_PACKAGE_VENDOR "fetchlist developers")
# A placeholder until the project has an address of its own.
set(CPACK_PACKAGE_CONTACT "fetchlist developers <fetchlist@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download the files named in a list, one after another, with GNU Wget")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "fetchlist reads a list of entries, each an identifier and a URL separated by
tabs, and for every line, in order, runs GNU Wget to fetch the URL into a
folder named after the list, continuing a file that is already partly there.
It says when each entry starts and finishes, sums up what failed at the end,
and can be stopped at any moment and run again to resume the batch.")
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS wget)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, wget")
endif()
include(CPack)
