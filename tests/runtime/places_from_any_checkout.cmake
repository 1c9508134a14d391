# Configures the project from a checkout whose path holds "/src/" and
# "/tests/" before its own folders of those names, builds the failure-report
# tests there alone and runs them: a report must place itself from the
# project root, never from the first such folder of the path.
#   cmake -DSOURCE=<project root> -DWORK=<scratch folder> -DGENERATOR=<generator>
#         -DMAKE_PROGRAM=<build tool> -DCXX=<C++ compiler> -DCC=<C compiler> -P this file
set(checkout ${WORK}/src/x/tests/checkout)
set(build ${WORK}/build)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/src/x/tests)
file(CREATE_LINK ${SOURCE} ${checkout} SYMBOLIC)

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    message(FATAL_ERROR "${ARGN}\n${output}")
  endif()
endfunction()

# Without a compiler launcher: the compiler is given the checkout's own path.
step(${CMAKE_COMMAND} -S ${checkout} -B ${build} -G ${GENERATOR}
  -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC}
  -DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_BUILD_TYPE=Debug
  -DVAELT_DESKTOP=OFF)
step(${CMAKE_COMMAND} --build ${build} --target runtime_report_test -j 2)
step(${build}/tests/runtime/runtime_report_test)
file(REMOVE_RECURSE ${WORK})
