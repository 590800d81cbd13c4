# The C program of docs/driver.md, compiled as it is printed there against
# the driver's header and library, and run: it must build the frame and
# decode the reply it shows.
#   -DDOC=... -DCC=... -DINCLUDE=<folder of cnetdrv.h> -DLIBRARY=<libcnetdrv> -DWORK=<scratch>
file(READ ${DOC} text)
string(REGEX MATCH "<!-- driver-example -->\n```c\n(.*)" found "${text}")
if(NOT found)
  message(FATAL_ERROR "${DOC} has no driver example")
endif()
string(FIND "${CMAKE_MATCH_1}" "```" end)
string(SUBSTRING "${CMAKE_MATCH_1}" 0 ${end} program)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/read_d100.c "${program}")
get_filename_component(libdir ${LIBRARY} DIRECTORY)
execute_process(COMMAND ${CC} -std=c11 -Wall -Wextra -Werror -I${INCLUDE} read_d100.c ${LIBRARY}
                        -Wl,-rpath,${libdir} -o read_d100
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE built ERROR_VARIABLE errors)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the example does not build:\n${errors}")
endif()
execute_process(COMMAND ${WORK}/read_d100 RESULT_VARIABLE ran OUTPUT_VARIABLE out)
file(REMOVE_RECURSE ${WORK})
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "the example failed (${ran}):\n${out}")
endif()
foreach(line "<05>01RSB08%DW001000A<04>" "D100 = 0x1234" "D109 = 0x0000")
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the example's output lacks '${line}':\n${out}")
  endif()
endforeach()
