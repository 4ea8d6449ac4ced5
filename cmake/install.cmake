# Install layout and the Debian package:
#   bin/ostrel, bin/ostrel-sim (the bundled simulator), bin/ostrel-demo (the demo against it),
#   share/ostrel/sim (the simulator's Python package), share/man/man1/ostrel.1.gz,
#   share/doc/ostrel (README, copyright, protocol reference, schemas, example parent).
include(GNUInstallDirs)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/sim DESTINATION ${CMAKE_INSTALL_DATADIR}/ostrel
        PATTERN "__pycache__" EXCLUDE
        PATTERN "tests" EXCLUDE)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/ostrel-sim ${CMAKE_SOURCE_DIR}/scripts/ostrel-demo
        DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/protocol.md
              ${CMAKE_SOURCE_DIR}/cmake/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/schema DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/examples/parent.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The man page, compressed as Debian keeps man pages (-n: no name or time stamp inside, so the
# package is the same for the same source).
find_program(OSTREL_GZIP gzip)
set(OSTREL_MAN_SOURCE ${CMAKE_SOURCE_DIR}/docs/ostrel.1)
if(OSTREL_GZIP)
  set(OSTREL_MAN_PAGE ${CMAKE_BINARY_DIR}/ostrel.1.gz)
  add_custom_command(OUTPUT ${OSTREL_MAN_PAGE}
                     COMMAND ${OSTREL_GZIP} -9n -c ${OSTREL_MAN_SOURCE} > ${OSTREL_MAN_PAGE}
                     DEPENDS ${OSTREL_MAN_SOURCE}
                     COMMENT "Compressing the man page")
  add_custom_target(ostrel_man_page ALL DEPENDS ${OSTREL_MAN_PAGE})
else()
  set(OSTREL_MAN_PAGE ${OSTREL_MAN_SOURCE})
endif()
install(FILES ${OSTREL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "ostrel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "ostrel developers <ostrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Headless helper linking a trading application to TWS or IB Gateway")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcjson1, libexpat1, libc6, libstdc++6, python3")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# The packaged binary carries no debug information (7.5 MB down to about 1 MB). Its dynamic symbol
# table stays (-rdynamic), so the stack trace of a crash in the log still names the functions.
set(CPACK_STRIP_FILES ON)
include(CPack)
