# What `cmake --install` puts in place, and the packages that CPack makes of it:
# a .deb for Debian (with FETCHLIST_DEBIAN_LAYOUT) and a .zip for Windows.
option(FETCHLIST_DEBIAN_LAYOUT "Install as a Debian package lays files out" OFF)

configure_file(doc/fetchlist.1.in fetchlist.1 @ONLY)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS README.md LICENSE)

if(WIN32)
  # The .zip holds the program, the README and the license with CR LF line ends
  # for Notepad, and the example list in a folder. Nothing at its top ends in
  # "txt", so a run there without an argument takes the user's list.
  install(TARGETS fetchlist RUNTIME DESTINATION .)
  foreach(file IN ITEMS README.md LICENSE)
    file(READ ${file} text)
    string(REPLACE "\n" "\r\n" text "${text}")
    string(REPLACE README.md README.TXT name ${file})
    file(WRITE ${CMAKE_BINARY_DIR}/zip/${name} "${text}")
    install(FILES ${CMAKE_BINARY_DIR}/zip/${name} DESTINATION .)
  endforeach()
  install(FILES example/gnu.txt DESTINATION example)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME fetchlist-${PROJECT_VERSION}-win64)
elseif(FETCHLIST_DEBIAN_LAYOUT)
  install(TARGETS fetchlist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Stripping keeps the compilers' notes, which a package has no use for.
  add_custom_command(TARGET fetchlist POST_BUILD COMMAND ${CMAKE_OBJCOPY} -R .comment $<TARGET_FILE:fetchlist>
                     VERBATIM)
  # The license in Debian's machine-readable copyright format, with its whole
  # text, as /usr/share/common-licenses has no Expat.
  file(READ LICENSE license)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holders "${license}")
  set(holders ${CMAKE_MATCH_1})
  string(FIND "${license}" "Permission is hereby granted" start)
  string(SUBSTRING "${license}" ${start} -1 license)
  string(STRIP "${license}" license)
  string(REPLACE "\n\n" "\n.\n" license "${license}")
  string(REPLACE "\n" "\n " license "${license}")
  set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: fetchlist

Files: *
Copyright: ${holders}
License: Expat

License: Expat
 ${license}
")
  file(WRITE ${CMAKE_BINARY_DIR}/copyright "${copyright}")
  install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES doc/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME fetchlist)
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
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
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
