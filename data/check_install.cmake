# Installs the build into scratch prefixes and checks the install and the
# uninstall the README gives. -DBUILD=<build dir> -DPREFIX=<dir>
#   -DMODE=place (default): every file lands where it is looked for, the
#     installed menu entry and metainfo validate (-DAPPSTREAMCLI=<path>), and
#     the prefix's own uninstall.sh leaves nothing behind.
#   -DMODE=two-prefixes: the same build installed into two prefixes; the
#     uninstall of one leaves every file of the other.
# The build's own install_manifest.txt stays untouched: installing one
# component writes a manifest of its own name.
if(NOT MODE)
  set(MODE place)
endif()
set(manifest ${BUILD}/install_manifest_Unspecified.txt)
set(uninstall share/pilotrix/uninstall.sh)
set(expected bin/pilotrix bin/pilotrix-kitsim
             share/pilotrix/REDARUDE.HLP ${uninstall} share/pilotrix/install_manifest.txt
             share/applications/com.velmora.pilotrix.desktop
             share/metainfo/com.velmora.pilotrix.metainfo.xml
             share/icons/hicolor/scalable/apps/pilotrix.svg
             share/man/man1/pilotrix.1 share/man/man1/pilotrix-kitsim.1)

function(install_into prefix)
  file(REMOVE_RECURSE ${prefix})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --component Unspecified
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  file(REMOVE ${manifest})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install --prefix ${prefix} failed: ${rc}")
  endif()
endfunction()

# The files below prefix, relative to it, sorted.
function(files_in prefix out)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Exactly the expected files, nothing beside them.
function(expect_installed prefix)
  set(want ${expected})
  list(SORT want)
  files_in(${prefix} got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "installed into ${prefix}:\n  ${got}\nexpected:\n  ${want}")
  endif()
endfunction()

# The README's uninstall: the script the install put into the prefix.
function(uninstall prefix)
  execute_process(COMMAND sh ${prefix}/${uninstall} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "uninstall of ${prefix} failed (${rc}): ${out}${err}")
  endif()
  list(LENGTH expected n)
  if(NOT out MATCHES "removed ${n} files from ")
    message(FATAL_ERROR "uninstall of ${prefix} said: ${out}")
  endif()
endfunction()

function(expect_empty prefix)
  files_in(${prefix} left)
  if(left OR EXISTS ${prefix}/share/pilotrix)
    message(FATAL_ERROR "left in ${prefix} after its uninstall: ${left}")
  endif()
endfunction()

if(MODE STREQUAL "place")
  install_into(${PREFIX})
  expect_installed(${PREFIX})
  if(EXISTS ${PREFIX}/bin/REDARUDE.HLP)
    message(FATAL_ERROR "help file in bin/")
  endif()
  # The prefix's list names its files relative to it, so that it cannot
  # name another prefix's.
  file(STRINGS ${PREFIX}/share/pilotrix/install_manifest.txt listed)
  list(SORT listed)
  set(want ${expected})
  list(SORT want)
  if(NOT listed STREQUAL want)
    message(FATAL_ERROR "install_manifest.txt lists:\n  ${listed}\nexpected:\n  ${want}")
  endif()
  if(APPSTREAMCLI)
    # The metainfo as installed, with the menu entry it launches beside it.
    execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net --pedantic ${PREFIX}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0 OR out MATCHES "(^|\n)[EWIP]: ")
      message(FATAL_ERROR "appstreamcli validate-tree ${PREFIX} (${rc}):\n${out}")
    endif()
  endif()
  uninstall(${PREFIX})
  expect_empty(${PREFIX})
  # A copy of the script with no list beside it says so and removes nothing.
  install_into(${PREFIX})
  file(COPY ${PREFIX}/${uninstall} DESTINATION ${PREFIX}/elsewhere)
  execute_process(COMMAND sh ${PREFIX}/elsewhere/uninstall.sh RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(rc EQUAL 0 OR NOT err MATCHES "cannot read the list of installed files")
    message(FATAL_ERROR "uninstall without its list: status ${rc}, said: ${err}")
  endif()
  file(REMOVE_RECURSE ${PREFIX}/elsewhere)
  expect_installed(${PREFIX})
  # A packager's staged install (DESTDIR) and a prefix relative to the
  # folder cmake --install runs in list the same files, and each script
  # removes them where it lies.
  set(stage ${PREFIX}-stage)
  file(REMOVE_RECURSE ${stage})
  file(MAKE_DIRECTORY ${stage})
  foreach(how destdir relative)
    if(how STREQUAL "destdir")
      set(run ${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install ${BUILD} --prefix /usr)
      set(root ${stage}/usr)
    else()
      set(run ${CMAKE_COMMAND} --install ${BUILD} --prefix inst)
      set(root ${stage}/inst)
    endif()
    execute_process(COMMAND ${run} --component Unspecified WORKING_DIRECTORY ${stage}
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    file(REMOVE ${manifest})
    if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
      message(FATAL_ERROR "${how} install failed (${rc}): ${err}")
    endif()
    expect_installed(${root})
    file(STRINGS ${root}/share/pilotrix/install_manifest.txt listed)
    list(SORT listed)
    if(NOT listed STREQUAL want)
      message(FATAL_ERROR "${how} install_manifest.txt lists:\n  ${listed}\nexpected:\n  ${want}")
    endif()
    uninstall(${root})
    expect_empty(${root})
  endforeach()
  file(REMOVE_RECURSE ${stage})
elseif(MODE STREQUAL "two-prefixes")
  set(other ${PREFIX}-other)
  install_into(${PREFIX})
  install_into(${other})
  files_in(${other} before)
  uninstall(${PREFIX})
  expect_empty(${PREFIX})
  expect_installed(${other})
  files_in(${other} after)
  if(NOT after STREQUAL before)
    message(FATAL_ERROR "the other prefix changed:\n  ${before}\n->\n  ${after}")
  endif()
  # A list that names files outside its prefix (as one edited by hand
  # might) gets them left alone, with a word.
  install_into(${PREFIX})
  cmake_path(GET other FILENAME other_name)
  file(APPEND ${PREFIX}/share/pilotrix/install_manifest.txt "${other}/bin/pilotrix\n../${other_name}/bin/pilotrix-kitsim\n")
  execute_process(COMMAND sh ${PREFIX}/${uninstall} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(rc EQUAL 0 OR NOT err MATCHES "left alone: ${other}/bin/pilotrix\n"
     OR NOT err MATCHES "left alone: \\.\\./${other_name}/bin/pilotrix-kitsim\n")
    message(FATAL_ERROR "uninstall with a list naming the other prefix: status ${rc}, said: ${err}")
  endif()
  expect_empty(${PREFIX})
  expect_installed(${other})
  uninstall(${other})
  expect_empty(${other})
  file(REMOVE_RECURSE ${other})
else()
  message(FATAL_ERROR "MODE is place or two-prefixes, not ${MODE}")
endif()
file(REMOVE_RECURSE ${PREFIX})
