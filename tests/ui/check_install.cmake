cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
# Installs the build into a scratch prefix and checks that the window comes with its icon and
# desktop entry. Run with -DBUILD_DIR=<build tree> -DPREFIX=<scratch folder>.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file bin/skorvane share/applications/skorvane.desktop
             share/icons/hicolor/32x32/apps/skorvane.xpm)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(STRINGS "${PREFIX}/share/applications/skorvane.desktop" entry)
foreach(line "Exec=skorvane" "Icon=skorvane" "Type=Application")
  if(NOT line IN_LIST entry)
    message(FATAL_ERROR "the desktop entry lacks ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
