# What `cmake --install` puts where, all below the prefix (GNUInstallDirs; the Debian build gives
# /usr with /etc as the settings folder):
#   bin/            skorvane-scan, skorvane-dask (the Dask driver), skorvane (the window)
#   etc/default/    skorvane-scan, the settings of the nightly scan
#   etc/skorvane/   rules.d/, the rule files
#   libexec/skorvane/nightly-scan, what the nightly unit runs; mail-hit, the --on-hit example
#   lib/systemd/system/  the nightly service and its timer, the watch's service
#                        (SKORVANE_SYSTEMD_UNITDIR)
#   share/          manual pages, bash completion, the cron example, the window's icon and entry
# The units and the nightly script name the installed paths of the configured prefix. Nothing is
# written outside the prefix, so `cmake --install build --prefix ~/x` works as any user. The
# Debian packages are built from debian/ (scripts/package).
include(GNUInstallDirs)

set(SKORVANE_SYSTEMD_UNITDIR "lib/systemd/system" CACHE STRING
    "Where the systemd units go (relative: below the prefix)")

# GNUInstallDirs' full paths: for the prefix /usr the settings are in /etc, not /usr/etc.
set(SKORVANE_SCANNER "${CMAKE_INSTALL_FULL_BINDIR}/skorvane-scan")
set(SKORVANE_DEFAULTS "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/skorvane-scan")
set(SKORVANE_NIGHTLY "${CMAKE_INSTALL_FULL_LIBEXECDIR}/skorvane/nightly-scan")
set(SKORVANE_MAIL_HIT "${CMAKE_INSTALL_FULL_LIBEXECDIR}/skorvane/mail-hit")
set(SKORVANE_DIST ${CMAKE_CURRENT_BINARY_DIR}/dist)
configure_file(dist/systemd/skorvane-scan.service.in ${SKORVANE_DIST}/skorvane-scan.service @ONLY)
configure_file(dist/systemd/nightly-scan.in ${SKORVANE_DIST}/nightly-scan @ONLY)
configure_file(dist/systemd/skorvane-watch.service.in ${SKORVANE_DIST}/skorvane-watch.service @ONLY)

# Manual pages, gzipped when built.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(SKORVANE_MAN_PAGES skorvane-scan skorvane-dask)
if(TARGET skorvane)
  list(APPEND SKORVANE_MAN_PAGES skorvane)
endif()
set(SKORVANE_MAN_FILES)
foreach(page ${SKORVANE_MAN_PAGES})
  set(gzipped ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(
    OUTPUT ${gzipped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/docs/${page}.1 > ${gzipped}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/${page}.1
    COMMENT "Compressing the manual page ${page}.1"
    VERBATIM)
  list(APPEND SKORVANE_MAN_FILES ${gzipped})
endforeach()
add_custom_target(skorvane_man_pages ALL DEPENDS ${SKORVANE_MAN_FILES})

install(TARGETS skorvane-scan)
install(PROGRAMS dist/dask/skorvane-dask TYPE BIN)
install(FILES ${SKORVANE_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES dist/bash-completion/skorvane-scan
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES dist/systemd/skorvane-scan.default
        DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/default RENAME skorvane-scan)
install(FILES ${SKORVANE_DIST}/skorvane-scan.service dist/systemd/skorvane-scan.timer
              ${SKORVANE_DIST}/skorvane-watch.service
        DESTINATION ${SKORVANE_SYSTEMD_UNITDIR})
install(PROGRAMS ${SKORVANE_DIST}/nightly-scan dist/on-hit/mail-hit
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/skorvane)
install(FILES dist/cron/skorvane-scan
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/skorvane-scan/examples RENAME cron.d-skorvane-scan)
# The rule files' folder, made even when it is empty, with whatever dist/rules.d holds.
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/skorvane/rules.d)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/dist/rules.d)
  install(DIRECTORY dist/rules.d/ DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/skorvane/rules.d)
endif()

if(TARGET skorvane)
  install(TARGETS skorvane)
  install(FILES ui/views/skorvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ui/views/skorvane.xpm DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)
endif()
