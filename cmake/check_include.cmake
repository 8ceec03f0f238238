# Compiles one include of HEADER as a file of a library would, with that
# library's include directories, and checks that it is found (EXPECT=reach)
# or not found (EXPECT=miss).
#   cmake -DCXX=... -DSOURCE_DIR=... -DWORK=... -DINCLUDES=a|b|... -DHEADER=dir/x.h
#         -DEXPECT=reach|miss -P check_include.cmake
if(NOT EXISTS ${SOURCE_DIR}/${HEADER})
  # A header that is gone would be "not found" for every library.
  message(FATAL_ERROR "${HEADER} is not in the source tree: name a header that is")
endif()
string(REPLACE "|" ";" includes "${INCLUDES}")
list(TRANSFORM includes PREPEND -I)
string(MAKE_C_IDENTIFIER "${HEADER}" stem)
file(MAKE_DIRECTORY ${WORK})
set(source ${WORK}/${stem}.cpp)
file(WRITE ${source} "#include \"${HEADER}\"\n")
execute_process(COMMAND ${CXX} -std=c++20 -fPIC -fsyntax-only ${includes} ${source}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REPLACE "." "\\." header_re "${HEADER}")
if(EXPECT STREQUAL "reach")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${HEADER} should compile here but does not:\n${out}")
  endif()
elseif(EXPECT STREQUAL "miss")
  if(rc EQUAL 0)
    message(FATAL_ERROR "${HEADER} is reachable, but this library may not include its folder")
  endif()
  if(NOT out MATCHES "${header_re}'?:? (No such file or directory|file not found)")
    message(FATAL_ERROR "${HEADER} failed for another reason than not being found:\n${out}")
  endif()
else()
  message(FATAL_ERROR "EXPECT must be reach or miss")
endif()
