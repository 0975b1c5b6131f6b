# Shows that the build refuses an include that points upward: for every
# pair of layers, a one-line source that includes a header of the second is
# compiled as the first layer's sources are, from the first layer's include
# root (layers/<folder>/ in the build folder). It must compile where the
# second layer is the first or below it, and fail with the header not found
# where the second is above.
#
#   cmake -DCOMPILER=c++ -DSTANDARD=20 -DSOURCE_DIR=... -DBINARY_DIR=...
#         "-DLAYERS=platform;core;..." -P cmake/check-layer-includes.cmake
foreach(variable COMPILER STANDARD SOURCE_DIR BINARY_DIR LAYERS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check-layer-includes: ${variable} is not given")
  endif()
endforeach()
set(probes ${BINARY_DIR}/layer-probes)
file(MAKE_DIRECTORY ${probes})
set(faults 0)
list(LENGTH LAYERS count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET LAYERS ${i} layer)
  foreach(j RANGE ${last})
    list(GET LAYERS ${j} other)
    # The first header of the other folder stands for all of it.
    file(GLOB headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${other}/*.h)
    list(SORT headers)
    list(GET headers 0 header)
    set(probe ${probes}/${layer}_includes_${other}.cpp)
    file(WRITE ${probe} "#include \"${header}\"\n")
    execute_process(
      COMMAND ${COMPILER} -std=c++${STANDARD} -fsyntax-only -I ${BINARY_DIR}/layers/${layer} ${probe}
      RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
    if(j LESS_EQUAL i)
      if(NOT result EQUAL 0)
        message(SEND_ERROR "${layer}/ cannot include ${header}, a layer at or below it:\n${errors}")
        math(EXPR faults "${faults} + 1")
      endif()
    elseif(result EQUAL 0)
      message(SEND_ERROR "${layer}/ includes ${header}, a layer above it, and compiles")
      math(EXPR faults "${faults} + 1")
    elseif(NOT errors MATCHES "${header}: No such file or directory|'${header}' file not found")
      message(SEND_ERROR "${layer}/ including ${header} fails, but not for want of the header:\n${errors}")
      math(EXPR faults "${faults} + 1")
    else()
      message(STATUS "${layer}/ cannot include ${header}: refused")
    endif()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} of the layer pairs are not as the layer order says")
endif()
