# Installs the build into a scratch prefix, checks that every file lands
# where it is looked for, then uninstalls it with the README's recipe and
# checks that nothing is left. -DBUILD=<build dir> -DPREFIX=<dir>
# The build's own install_manifest.txt (the README's uninstall list) stays
# untouched: installing one component writes a manifest of its own name.
file(REMOVE_RECURSE ${PREFIX})
set(manifest ${BUILD}/install_manifest_Unspecified.txt)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --component Unspecified
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f bin/pilotrix share/pilotrix/REDARUDE.HLP bin/pilotrix-kitsim
          share/applications/pilotrix.desktop
          share/icons/hicolor/scalable/apps/pilotrix.svg
          share/man/man1/pilotrix.1 share/man/man1/pilotrix-kitsim.1)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(EXISTS ${PREFIX}/bin/REDARUDE.HLP)
  message(FATAL_ERROR "help file in bin/")
endif()
# The README's uninstall, with this manifest and prefix.
execute_process(COMMAND sh -c "xargs -d '\\n' rm -f < '${manifest}' && rmdir '${PREFIX}/share/pilotrix'"
                RESULT_VARIABLE rc)
file(REMOVE ${manifest})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "uninstall failed: ${rc}")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES false ${PREFIX}/*)
if(left OR EXISTS ${PREFIX}/share/pilotrix)
  message(FATAL_ERROR "left after the uninstall: ${left}")
endif()
file(REMOVE_RECURSE ${PREFIX})
