cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
# `cmake --install` into a scratch prefix, as a user would into ~/x: every file lands where the
# layout says, below the prefix, and nothing outside it (an install that wrote to /etc would need
# root). Run with -DBUILD_DIR=<build tree> -DPREFIX=<scratch folder> -DWINDOW=ON|OFF.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
  bin/skorvane-scan
  bin/skorvane-dask
  etc/default/skorvane-scan
  etc/skorvane/rules.d
  lib/systemd/system/skorvane-scan.service
  lib/systemd/system/skorvane-scan.timer
  lib/systemd/system/skorvane-watch.service
  libexec/skorvane/nightly-scan
  libexec/skorvane/mail-hit
  share/bash-completion/completions/skorvane-scan
  share/doc/skorvane-scan/examples/cron.d-skorvane-scan
  share/man/man1/skorvane-scan.1.gz
  share/man/man1/skorvane-dask.1.gz)
if(WINDOW)
  list(APPEND expected bin/skorvane share/applications/skorvane.desktop
       share/icons/hicolor/32x32/apps/skorvane.xpm share/man/man1/skorvane.1.gz)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(WINDOW)
  file(STRINGS "${PREFIX}/share/applications/skorvane.desktop" entry)
  foreach(line "Exec=skorvane" "Icon=skorvane" "Type=Application")
    if(NOT line IN_LIST entry)
      message(FATAL_ERROR "the desktop entry lacks ${line}")
    endif()
  endforeach()
endif()
foreach(program bin/skorvane-scan bin/skorvane-dask libexec/skorvane/nightly-scan
        libexec/skorvane/mail-hit)
  # if(IS_EXECUTABLE) needs CMake 3.29; Debian 12 has 3.25.
  execute_process(COMMAND test -x "${PREFIX}/${program}" RESULT_VARIABLE executable)
  if(NOT executable EQUAL 0)
    message(FATAL_ERROR "not executable: ${program}")
  endif()
endforeach()

# Everything the install wrote, by cmake's own record of it.
file(STRINGS "${BUILD_DIR}/install_manifest.txt" written)
list(LENGTH written count)
if(count EQUAL 0)
  message(FATAL_ERROR "install_manifest.txt lists nothing")
endif()
foreach(path IN LISTS written)
  string(FIND "${path}" "${PREFIX}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "installed outside the prefix: ${path}")
  endif()
endforeach()

# The units and the nightly script name the installed programs and settings of the configured
# prefix, not paths of the source tree or the build.
file(READ "${PREFIX}/lib/systemd/system/skorvane-scan.service" service)
file(READ "${PREFIX}/libexec/skorvane/nightly-scan" nightly)
file(READ "${PREFIX}/lib/systemd/system/skorvane-watch.service" watch)
foreach(text "ExecStart=/" "EnvironmentFile=-/" "/default/skorvane-scan")
  string(FIND "${service}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the service lacks ${text}")
  endif()
endforeach()
foreach(text "ExecStart=/" "/bin/skorvane-scan --watch " "EnvironmentFile=/"
             "/default/skorvane-scan\n")
  string(FIND "${watch}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the watch's service lacks ${text}")
  endif()
endforeach()
foreach(text "@SKORVANE" "${BUILD_DIR}")
  foreach(content service nightly watch)
    string(FIND "${${content}}" "${text}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "the installed ${content} holds ${text}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
