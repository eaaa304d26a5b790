# Compiles one C file alone in an empty folder, as its comment tells a user
# to: cmake -DCOMPILER=... -DSOURCE=... -DWORK=... -P compile_alone.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${SOURCE} NAME)
get_filename_component(stem ${SOURCE} NAME_WE)
file(COPY ${SOURCE} DESTINATION ${WORK})
execute_process(
  COMMAND ${COMPILER} -municode -Wall -Wextra -Werror ${name} -o ${stem}.exe
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT EXISTS ${WORK}/${stem}.exe)
  message(FATAL_ERROR "${name}, alone in ${WORK}, does not compile with "
                      "${COMPILER} -municode: ${output}")
endif()
message(STATUS "${name} compiles alone: ${COMPILER} -municode ${name}")
