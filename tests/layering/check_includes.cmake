# cmake -DBUILD=<build folder> -DSOURCE=<source tree> -DWORK=<scratch folder> -P check_includes.cmake
#
# Each row: a source file whose target's flags are used, a header, and
# whether an `#include "<header>"` there must compile (found) or fail to
# find the header (hidden).
set(cases
  # The tools see the host's face, not its insides, nor the simulator's,
  # nor the gateway they do not link.
  "tools/cnet_main.cpp|host/client.h|found"
  "tools/cnet_main.cpp|host/sim_link.h|found"
  "tools/cnet_main.cpp|sim/simulator.h|found"
  "tools/cnet_main.cpp|host/transaction.h|hidden"
  "tools/cnet_main.cpp|host/block_check.h|hidden"
  "tools/cnet_main.cpp|sim/request_parser.h|hidden"
  "tools/cnet_main.cpp|codec/codec.h|hidden"
  "tools/cnet_main.cpp|gateway/tag_store.h|hidden"
  # The host takes the driver's public header only, and the simulator only
  # through cnethost_sim.
  "host/client.cpp|cnetdrv.h|found"
  "host/client.cpp|host/transaction.h|found"
  "host/client.cpp|codec/codec.h|hidden"
  "host/client.cpp|driver/dispatch.h|hidden"
  "host/client.cpp|sim/simulator.h|hidden"
  # The simulator and the driver are below the host.
  "sim/simulator.cpp|numbers/number_text.h|found"
  "sim/simulator.cpp|host/client.h|hidden"
  "driver/entry.cpp|codec/codec.h|found"
  "driver/entry.cpp|host/client.h|hidden"
  "driver/entry.cpp|numbers/number_text.h|hidden"
  # The C API and the gateway: the host's and the simulator's faces.
  "capi/connections.cpp|host/client.h|found"
  "capi/connections.cpp|host/resync_frames.h|hidden"
  "capi/connections.cpp|gateway/gateway.h|hidden"
  "gateway/gateway.cpp|sim/memory_files.h|found"
  "gateway/gateway.cpp|sim/fault_injector.h|hidden"
  "gateway/gateway.cpp|capi/context.h|hidden"
  "gateway/gateway.cpp|tools/commands.h|hidden"
  "gateway/gateway.cpp|gateway/web/web_server.h|hidden"
  # The page's server knows nothing of the gateway it serves.
  "gateway/web/web_server.cpp|gateway/json_text.h|found"
  "gateway/web/web_server.cpp|gateway/tag_store.h|hidden")

file(READ ${BUILD}/compile_commands.json database)
string(JSON entries LENGTH "${database}")
math(EXPR last "${entries} - 1")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# The compiler and the flags that decide what an include finds.
function(flags_of source out)
  set(${out} "" PARENT_SCOPE)
  foreach(i RANGE ${last})
    string(JSON file GET "${database}" ${i} file)
    if(file STREQUAL "${SOURCE}/${source}")
      string(JSON command GET "${database}" ${i} command)
      separate_arguments(words UNIX_COMMAND "${command}")
      list(GET words 0 compiler)
      set(kept ${compiler})
      set(take_next OFF)
      foreach(word IN LISTS words)
        if(take_next)
          list(APPEND kept ${word})
          set(take_next OFF)
        elseif(word MATCHES "^-(I|D|std=|iquote|isystem|idirafter)")
          list(APPEND kept ${word})
          if(word MATCHES "^-(isystem|iquote|idirafter)$")
            set(take_next ON)
          endif()
        endif()
      endforeach()
      set(${out} "${kept}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

set(failures "")
set(checked 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 source)
  list(GET parts 1 header)
  list(GET parts 2 expected)
  flags_of(${source} command)
  if(NOT command)
    message(STATUS "skipped (${source} is not in this build): ${header}")
    continue()
  endif()
  string(MAKE_C_IDENTIFIER "${source}_${header}" name)
  set(probe ${WORK}/${name}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${command} -fsyntax-only -x c++ ${probe}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # The probe's own include is the one not found (GCC: "h: No such file",
  # clang: "'h' file not found"), not one inside a header it found.
  string(REGEX MATCH "[^\n]*(No such file|file not found)[^\n]*" missing "${output}")
  string(FIND "${missing}" "${header}" at)
  if(at EQUAL -1)
    set(missing "")
  endif()
  if(expected STREQUAL "found" AND NOT status EQUAL 0)
    list(APPEND failures "${source}: \"${header}\" should compile:\n${output}")
  elseif(expected STREQUAL "hidden" AND (status EQUAL 0 OR NOT missing))
    list(APPEND failures "${source}: \"${header}\" should not be found (exit ${status}):\n${output}")
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
if(checked EQUAL 0)
  message(FATAL_ERROR "no case could be checked: is ${BUILD}/compile_commands.json current?")
endif()
message(STATUS "${checked} include cases hold")
