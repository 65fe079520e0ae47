# What an install puts beside the two programs, and the Debian package made of it:
#   cmake --build build && (cd build && cpack -G DEB)  ->  skorvane_<version>_amd64.deb
# The manual page is gzipped at build time; the systemd units are installed disabled, with the
# settings they read in /etc/default (a conffile); the cron line is an example to copy.

find_program(GZIP_PROGRAM gzip REQUIRED)
set(SKORVANE_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/skorvane-scan.1.gz)
add_custom_command(
  OUTPUT ${SKORVANE_MAN_PAGE}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/docs/skorvane-scan.1 > ${SKORVANE_MAN_PAGE}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/skorvane-scan.1
  COMMENT "Compressing the manual page skorvane-scan.1"
  VERBATIM)
add_custom_target(skorvane_man_page ALL DEPENDS ${SKORVANE_MAN_PAGE})

install(FILES ${SKORVANE_MAN_PAGE} DESTINATION share/man/man1)
install(FILES dist/bash-completion/skorvane-scan DESTINATION share/bash-completion/completions)
install(FILES dist/systemd/skorvane-scan.service dist/systemd/skorvane-scan.timer
              dist/systemd/skorvane-watch.service
        DESTINATION lib/systemd/system)
install(PROGRAMS dist/on-hit/mail-hit DESTINATION libexec/skorvane)
install(FILES dist/systemd/skorvane-scan.default DESTINATION /etc/default RENAME skorvane-scan)
install(FILES dist/systemd/skorvane-scan.service dist/systemd/skorvane-scan.timer
              dist/systemd/skorvane-watch.service dist/cron/skorvane-scan
        DESTINATION share/doc/skorvane/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Skorvane maintainers <maintainers@users.noreply.c-seed-fc392c04.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "finds web pages that carry known malicious scripts")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Skorvane walks a folder tree, reads every web page in it (*.htm, *.html, and with\n"
       "--compressed the gzip and brotli copies web caches keep) and reports the pages that carry\n"
       "known malicious scripts. It comes as a desktop window (skorvane) and as a command-line\n"
       "scanner (skorvane-scan) with exclusions, changed-only scans, file lists, a systemd\n"
       "timer for nightly scans of web roots, and a watch that scans each page as it is\n"
       "written (skorvane-watch.service).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # dependencies from dpkg-shlibdeps, not listed by hand
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(SKORVANE_CONFFILES ${CMAKE_CURRENT_BINARY_DIR}/conffiles)
file(WRITE ${SKORVANE_CONFFILES} "/etc/default/skorvane-scan\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${SKORVANE_CONFFILES})
include(CPack)
