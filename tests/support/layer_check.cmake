# The layer rule read from the sources themselves (cmake -P, run by ctest): every include of
# every source and header of a layered target (build/layers/sources.txt, written at configure)
# is checked against that target's view (build/layers/<target>/, what it may use):
#  - the name is a plain path: no "." or ".." component, not absolute, no backslash, so that
#    "settings/../app/messages.h" cannot step out of a folder the view holds (the views link
#    whole folders, and a compiler follows ".." from where the link points);
#  - a quoted include, and an angled one that names one of the project's folders, names a
#    header the view holds (a bare "name.h" would be found beside the source, past the view).
# First the check is run on includes that must fail and ones that must pass, so that a check
# which no longer catches anything is caught itself.
#
# -DSOURCE_DIR=source tree -DLAYERS=build/layers
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR LAYERS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "layer_check.cmake needs -D${var}=...")
  endif()
endforeach()
set(kFolders platform xml resfile cond settings app sim tools tests bench fuzz)

# Sets `why` in the caller to the reason the include `name` (quoted unless kind is "<") is not
# allowed in the view of target, or to "" when it is.
function(judge target kind name)
  set(why "" PARENT_SCOPE)
  string(REPLACE "/" ";" parts "${name}")
  string(SUBSTRING "${name}" 0 1 first)
  if(name MATCHES "\\\\" OR first STREQUAL "/" OR name MATCHES "//" OR "." IN_LIST parts OR
     ".." IN_LIST parts)
    set(why "not a plain path" PARENT_SCOPE)
    return()
  endif()
  list(GET parts 0 top)
  if(kind STREQUAL "<" AND NOT top IN_LIST kFolders)
    return()  # a system header
  endif()
  if(NOT EXISTS ${LAYERS}/${target}/${name} OR IS_DIRECTORY ${LAYERS}/${target}/${name})
    set(why "not in the view of ${target}" PARENT_SCOPE)
  endif()
endfunction()

set(failures 0)
macro(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

# The check itself: what it must refuse and what it must let through.
foreach(probe
    "settings|settings/../app/messages.h|no"
    "settings|settings/./conds_settings.h|no"
    "settings|app/messages.h|no"
    "app|resfile/detail/binary_store.h|no"
    "app|platform/detail/fd_io.h|no"
    "settings|xml/detail/scan.h|no"
    "qorcond|cond/cond_binding.h|no"
    "app|ctlk470_app.h|no"
    "app|/usr/include/stdio.h|no"
    "settings|settings/conds_settings.h|yes"
    "app|resfile/res_file.h|yes"
    "resfile|resfile/detail/binary_store.h|yes"
    "qorcond|cond/condchan.h|yes")
  string(REPLACE "|" ";" probe "${probe}")
  list(GET probe 0 target)
  list(GET probe 1 name)
  list(GET probe 2 allowed)
  judge(${target} "\"" "${name}")
  if(allowed STREQUAL "yes" AND NOT why STREQUAL "")
    fail("the check refuses ${name} in ${target}, which is allowed: ${why}")
  elseif(allowed STREQUAL "no" AND why STREQUAL "")
    fail("the check lets ${name} through in ${target}")
  endif()
endforeach()
judge(app "<" "settings/../app/messages.h")
if(why STREQUAL "")
  fail("the check lets <settings/../app/messages.h> through")
endif()

# The sources.
if(NOT EXISTS ${LAYERS}/sources.txt)
  message(FATAL_ERROR "no ${LAYERS}/sources.txt: configure the build first")
endif()
file(STRINGS ${LAYERS}/sources.txt entries)
set(count 0)
foreach(entry ${entries})
  string(REPLACE " " ";" entry "${entry}")
  list(GET entry 0 target)
  list(GET entry 1 source)
  if(NOT EXISTS ${SOURCE_DIR}/${source})
    fail("${source} (of ${target}) is missing")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    math(EXPR count "${count} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      judge(${target} "\"" "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>")
      judge(${target} "<" "${CMAKE_MATCH_1}")
    else()
      set(why "an include the check cannot read")
    endif()
    if(NOT why STREQUAL "")
      fail("${source} (${target}): ${line}: ${why}")
    endif()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) against the layers")
endif()
list(LENGTH entries fileCount)
message(STATUS "layers hold: ${count} includes in ${fileCount} files")
