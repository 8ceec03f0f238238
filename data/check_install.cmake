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
             share/man/man1/pilotrix.1 share/man/man1/pilotrix-kitsim.1
             share/bash-completion/completions/pilotrix share/bash-completion/completions/pilotrix-kitsim)
# The folders an install into an empty prefix makes, each listed with a
# trailing / after the files.
set(expected_folders bin share share/pilotrix share/applications share/metainfo
                     share/icons share/icons/hicolor share/icons/hicolor/scalable
                     share/icons/hicolor/scalable/apps share/man share/man/man1
                     share/bash-completion share/bash-completion/completions)

function(install_into prefix)
  file(REMOVE_RECURSE ${prefix})
  install_over(${prefix})
endfunction()

# Into prefix as it is.
function(install_over prefix)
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

# Not even a folder left below prefix.
function(expect_no_folders prefix)
  file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${prefix} ${prefix}/*)
  if(left)
    message(FATAL_ERROR "folders left in ${prefix} after its uninstall: ${left}")
  endif()
endfunction()

# The list's files are exactly the expected ones, and its folders (the
# entries ending in /) are `folders`, each before the one that holds it.
function(expect_listed root folders)
  file(STRINGS ${root}/share/pilotrix/install_manifest.txt listed)
  set(listed_files ${listed})
  list(FILTER listed_files EXCLUDE REGEX "/$")
  list(SORT listed_files)
  set(want ${expected})
  list(SORT want)
  if(NOT listed_files STREQUAL want)
    message(FATAL_ERROR "install_manifest.txt in ${root} lists:\n  ${listed_files}\nexpected:\n  ${want}")
  endif()
  set(listed_folders ${listed})
  list(FILTER listed_folders INCLUDE REGEX "/$")
  list(TRANSFORM listed_folders REPLACE "/$" "")
  set(sorted ${listed_folders})
  list(SORT sorted)
  set(want ${folders})
  list(SORT want)
  if(NOT sorted STREQUAL want)
    message(FATAL_ERROR "install_manifest.txt in ${root} lists the folders:\n  ${sorted}\nexpected:\n  ${want}")
  endif()
  # The uninstall removes them in the list's order: a folder only once
  # everything it held, files and folders, is gone.
  list(LENGTH listed_files n_files)
  list(LENGTH listed n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last})
    list(GET listed ${i} entry)
    if(i LESS n_files AND entry MATCHES "/$")
      message(FATAL_ERROR "install_manifest.txt in ${root} lists the folder ${entry} before a file")
    endif()
    if(NOT entry MATCHES "/$")
      continue()
    endif()
    foreach(j RANGE ${i} ${last})
      list(GET listed ${j} later)
      string(FIND "${later}" "${entry}" at)
      if(at EQUAL 0 AND NOT j EQUAL i)
        message(FATAL_ERROR "install_manifest.txt in ${root} lists ${later} after ${entry}, which holds it")
      endif()
    endforeach()
  endforeach()
endfunction()

if(MODE STREQUAL "place")
  install_into(${PREFIX})
  expect_installed(${PREFIX})
  if(EXISTS ${PREFIX}/bin/REDARUDE.HLP)
    message(FATAL_ERROR "help file in bin/")
  endif()
  # The prefix's list names its files relative to it, so that it cannot
  # name another prefix's.
  expect_listed(${PREFIX} "${expected_folders}")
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
  expect_no_folders(${PREFIX})
  # Folders that were there before the install stay, empty or not; an
  # install over an earlier one keeps the folders that one made.
  set(theirs share/applications share/man/man1 share/man/man1/other.1)
  file(MAKE_DIRECTORY ${PREFIX}/share/applications ${PREFIX}/share/man/man1)
  file(WRITE ${PREFIX}/share/man/man1/other.1 "")
  install_over(${PREFIX})
  set(made ${expected_folders})
  list(REMOVE_ITEM made share share/applications share/man share/man/man1)
  expect_listed(${PREFIX} "${made}")
  install_over(${PREFIX})
  expect_listed(${PREFIX} "${made}")
  uninstall(${PREFIX})
  file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${PREFIX} ${PREFIX}/*)
  list(SORT left)
  set(want ${theirs} share share/man)
  list(SORT want)
  if(NOT left STREQUAL want)
    message(FATAL_ERROR "left after the uninstall over folders that were there:\n  ${left}\nexpected:\n  ${want}")
  endif()
  install_into(${PREFIX})
  install_over(${PREFIX})
  expect_listed(${PREFIX} "${expected_folders}")
  uninstall(${PREFIX})
  expect_no_folders(${PREFIX})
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
    expect_listed(${root} "${expected_folders}")
    uninstall(${root})
    expect_empty(${root})
    expect_no_folders(${root})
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
  expect_no_folders(${other})
  file(REMOVE_RECURSE ${other})
else()
  message(FATAL_ERROR "MODE is place or two-prefixes, not ${MODE}")
endif()
file(REMOVE_RECURSE ${PREFIX})
