# A call upwards fails to link. Builds, in the build directory BUILD_DIR, the program of
# upward_call.cpp linked to net's library (it must build) and linked to base's alone (it must
# fail, on interfaceOfHubFile and nothing else).
#
#   cmake -DBUILD_DIR=... -P upward_call_test.cmake
function(build target)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(status ${status} PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
endfunction()

build(layers_call_down)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "linked to tunrig_net, the call does not build:\n${output}")
endif()

build(layers_call_up)
if(status EQUAL 0)
  message(FATAL_ERROR "linked to tunrig_base alone, a call into net links")
endif()
string(REGEX MATCHALL "undefined reference to `[^']*'" missing "${output}")
list(REMOVE_DUPLICATES missing)
list(LENGTH missing count)
if(NOT count EQUAL 1 OR NOT missing MATCHES "^undefined reference to `tunrig::interfaceOfHubFile\\(")
  message(FATAL_ERROR "linked to tunrig_base alone, the link fails otherwise:\n${output}")
endif()
message(STATUS "linked to tunrig_base alone: ${missing}")
