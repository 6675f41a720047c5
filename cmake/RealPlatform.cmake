# The real-platform build: each library block also builds as a real MEX S-function, from the
# same source, against the platform's own headers and libraries (never the stand-in's headers;
# only the frame's folder is added). Included only when Matlab_ROOT_DIR is given; a platform
# that is not found completely is a configuration error, never a silent fallback.
#
# Output: build/mex/<Name>.<mex extension>, installed into <prefix>/lib/sfblocks/mex.
#
# The given folder is the platform built against: FindMatlab would otherwise fall back to one it
# finds on the PATH when the folder does not exist, or take a Matlab_ROOT setting over it.
set(sfb_matlab_given "${Matlab_ROOT_DIR}")
if(NOT IS_DIRECTORY "${sfb_matlab_given}")
  message(FATAL_ERROR "Matlab_ROOT_DIR '${sfb_matlab_given}' is not a folder")
endif()
find_package(Matlab REQUIRED COMPONENTS MEX_COMPILER SIMULINK)
file(REAL_PATH "${sfb_matlab_given}" sfb_matlab_given_real)
file(REAL_PATH "${Matlab_ROOT_DIR}" sfb_matlab_found_real)
if(NOT sfb_matlab_given_real STREQUAL sfb_matlab_found_real)
  message(FATAL_ERROR "the platform was found in '${Matlab_ROOT_DIR}', not in the given "
                      "Matlab_ROOT_DIR '${sfb_matlab_given}'")
endif()

set(SFB_MEX_DIR ${PROJECT_BINARY_DIR}/mex)
get_property(sfb_mex_blocks GLOBAL PROPERTY SFB_SFUNCTIONS)
foreach(name IN LISTS sfb_mex_blocks)
  get_property(source GLOBAL PROPERTY SFB_SFUNCTION_SOURCE_${name})
  matlab_add_mex(NAME ${name}_mex MODULE SRC ${source} OUTPUT_NAME ${name})
  target_include_directories(${name}_mex PRIVATE ${SFB_FRAME_INCLUDE})
  # The platform's headers are not ours to keep free of warnings: as system headers, our
  # warnings-as-errors apply to the block and the frame only.
  target_include_directories(${name}_mex SYSTEM PRIVATE ${Matlab_INCLUDE_DIRS})
  set_target_properties(${name}_mex PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${SFB_MEX_DIR})
  install(TARGETS ${name}_mex LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME}/mex)
endforeach()
