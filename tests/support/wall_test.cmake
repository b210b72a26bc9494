# The wall around a component's machinery (<part>/detail/ of xml, resfile or platform), checked
# by compiling one-line sources the way the build compiles the layers (cmake -P, run by ctest):
#  - every header in <part>/detail/ refuses to compile unless the component's macro is defined,
#    before it includes anything (so a test or benchmark that sees the whole tree opts in);
#  - the component's own view finds them and they compile there, all in one source (so the
#    failures below are the wall's, not a broken header's);
#  - no other target's view finds them, even with the macro defined;
#  - every public header of <part>/ compiles in the view of a layer above it without the macro,
#    so that no caller of the public headers pulls in the machinery.
# Preprocessing only where a failure is expected: the whole check takes about a second.
#
# -DCXX=compiler -DSOURCE_DIR=source tree -DLAYERS=build/layers -DWORK=scratch folder
# -DPART=folder -DMACRO=the macro that opens the wall -DOWN=the component's own views (separated by commas)
# -DABOVE=the view of a layer above
cmake_minimum_required(VERSION 3.25)
foreach(var CXX SOURCE_DIR LAYERS WORK PART MACRO OWN ABOVE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "wall_test.cmake needs -D${var}=...")
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORK})
set(failures 0)
macro(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

# Compiles `#include "header"` with the given flags; result in ok (TRUE when it compiled) and
# the compiler's messages in out.
function(try_include header mode flags)
  string(MAKE_C_IDENTIFIER "${header}" id)
  set(source ${WORK}/${id}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  if(mode STREQUAL "preprocess")
    set(what -E -o ${WORK}/${id}.i)
  else()
    set(what -fsyntax-only)
  endif()
  execute_process(COMMAND ${CXX} -std=c++20 ${what} ${flags} ${source}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    set(ok TRUE PARENT_SCOPE)
  else()
    set(ok FALSE PARENT_SCOPE)
  endif()
  set(out "${output}" PARENT_SCOPE)
endfunction()

# Writes a source that includes every header of the list.
function(write_includes file)
  set(all "")
  foreach(header ${ARGN})
    string(APPEND all "#include \"${header}\"\n")
  endforeach()
  file(WRITE ${file} "${all}")
endfunction()

string(REPLACE "," ";" OWN "${OWN}")
list(GET OWN 0 home)
file(GLOB machinery RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${PART}/detail/*.h)
if(NOT machinery)
  fail("no header in ${SOURCE_DIR}/${PART}/detail/")
endif()
file(GLOB views LIST_DIRECTORIES true RELATIVE ${LAYERS} ${LAYERS}/*)
list(FILTER views EXCLUDE REGEX "\\.txt$")
list(REMOVE_ITEM views ${OWN})
if(NOT EXISTS ${LAYERS}/${home} OR NOT EXISTS ${LAYERS}/${ABOVE} OR NOT views)
  fail("no layer views in ${LAYERS}")
endif()

foreach(header ${machinery})
  # The guard comes before any include.
  file(READ ${SOURCE_DIR}/${header} text)
  string(FIND "${text}" "#ifndef ${MACRO}\n#error" guard)
  string(FIND "${text}" "#include" include)
  if(guard EQUAL -1 OR (NOT include EQUAL -1 AND include LESS guard))
    fail("${header} does not start with the ${MACRO} guard")
  endif()
  try_include(${header} preprocess "-I${SOURCE_DIR}")
  if(ok OR NOT out MATCHES "${PART}/detail/ is the [^\n]*'s machinery")
    fail("${header} compiles without ${MACRO}:\n${out}")
  endif()
  foreach(view ${views})
    try_include(${header} preprocess "-I${LAYERS}/${view};-D${MACRO}")
    if(ok)
      fail("${header} is reachable from the view of ${view}")
    endif()
  endforeach()
endforeach()

# The machinery all together, in the component's own view.
write_includes(${WORK}/machinery_headers.h ${machinery})
try_include(${WORK}/machinery_headers.h compile "-I${LAYERS}/${home};-D${MACRO}")
if(NOT ok)
  fail("the headers of ${PART}/detail/ do not compile in the view of ${home}:\n${out}")
endif()

# The public headers all together, as a layer above the component sees them.
file(GLOB public RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${PART}/*.h)
write_includes(${WORK}/public_headers.h ${public})
try_include(${WORK}/public_headers.h preprocess "-I${LAYERS}/${ABOVE}")
if(NOT ok)
  fail("the public headers of ${PART}/ do not compile in the view of ${ABOVE}:\n${out}")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} breach(es) of the wall around ${PART}/detail/")
endif()
list(LENGTH machinery machineryCount)
list(LENGTH views viewCount)
message(STATUS "wall holds: ${machineryCount} machinery headers, ${viewCount} views outside ${PART}/")
