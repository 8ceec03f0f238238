# Installs the build into a scratch prefix and checks that every file the
# desktop needs lands where it looks for it. -DBUILD=<build dir> -DPREFIX=<dir>
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f bin/pilotrix bin/REDARUDE.HLP bin/pilotrix-kitsim
          share/applications/pilotrix.desktop
          share/icons/hicolor/scalable/apps/pilotrix.svg
          share/man/man1/pilotrix.1)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
