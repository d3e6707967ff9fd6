# Fails when a static archive defines an external name without the library's prefix: a
# program that links it beside another C library could collide on such a name.
# cmake -DNM=<nm> -DARCHIVE=<lib.a> -DPREFIX=<prefix> -P check_exports.cmake
foreach(var NM ARCHIVE PREFIX)
  if(NOT ${var})
    message(FATAL_ERROR "check_exports: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${NM} -g --defined-only ${ARCHIVE}
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_exports: ${NM} failed on ${ARCHIVE}: ${errors}")
endif()

# Lines are "<address> <type> <name>"; member headers ("file.o:") and blank lines are not names.
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
set(stray "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +([^ ]+)$")
    set(name "${CMAKE_MATCH_1}")
    list(APPEND names "${name}")
    string(FIND "${name}" "${PREFIX}" at)
    if(NOT at EQUAL 0)
      list(APPEND stray "${name}")
    endif()
  endif()
endforeach()

# An archive that lists nothing means the listing was not read, not that all is well.
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "check_exports: no external names read from ${ARCHIVE}")
endif()
if(stray)
  list(REMOVE_DUPLICATES stray)
  list(SORT stray)
  list(LENGTH stray n)
  list(JOIN stray "\n  " shown)
  message(FATAL_ERROR "${ARCHIVE} exports ${n} of ${count} names without the prefix ${PREFIX}:\n  ${shown}")
endif()
message(STATUS "${ARCHIVE}: all ${count} external names start with ${PREFIX}")
