# Each layer's library makes its folder reachable, and only its folder: the
# include directory it publishes is a folder of the build tree holding a link
# to that one folder of the source tree. A library so sees its own folder and
# those of the libraries it links, and an include of any other folder finds
# no file, which stops the build at that line.
#
# Includes name the folder from the top ("core/main_form.h"). A quoted
# include is looked up beside the including file first, where no folder of
# that name is, then on the include path. A header found through a view is
# opened under its view path, so its own includes stay inside the views too.
#
# A folder holding another layer's folder (platform/qt, sim/kit) is mirrored
# file by file, so that the folder beneath is reachable only from its own
# library; a file added there re-runs the configuration.

# pilotrix_layer(<folder> <target>...)
function(pilotrix_layer folder)
  set(source ${CMAKE_SOURCE_DIR}/${folder})
  if(NOT IS_DIRECTORY ${source})
    message(FATAL_ERROR "pilotrix_layer: no folder ${folder}")
  endif()
  string(REPLACE "/" "_" name ${folder})
  set(view ${CMAKE_BINARY_DIR}/layers/${name})
  # Removes the links, never what they point to.
  file(REMOVE_RECURSE ${view})
  cmake_path(GET folder PARENT_PATH parent)
  file(MAKE_DIRECTORY ${view}/${parent})
  file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true ${source}/*)
  set(files "")
  set(has_subfolder FALSE)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry})
      set(has_subfolder TRUE)
    else()
      list(APPEND files ${entry})
    endif()
  endforeach()
  if(has_subfolder)
    file(MAKE_DIRECTORY ${view}/${folder})
    foreach(entry ${files})
      cmake_path(GET entry FILENAME entry_name)
      file(CREATE_LINK ${entry} ${view}/${folder}/${entry_name} SYMBOLIC)
    endforeach()
  else()
    file(CREATE_LINK ${source} ${view}/${folder} SYMBOLIC)
  endif()
  foreach(target ${ARGN})
    target_include_directories(${target} PUBLIC ${view})
  endforeach()
endfunction()
