# The real-platform build: each library block also builds as a real MEX S-function, from the
# same source, against the platform's own headers and libraries (never the stand-in's headers;
# only the frame's folder is added). Included only when Matlab_ROOT_DIR is given; a platform
# that is not found completely is a configuration error, never a silent fallback.
#
# Output: build/mex/<Name>.<mex extension>, installed into <prefix>/lib/sfblocks/mex.
find_package(Matlab REQUIRED COMPONENTS MEX_COMPILER SIMULINK)

set(SFB_MEX_DIR ${PROJECT_BINARY_DIR}/mex)
get_property(sfb_mex_blocks GLOBAL PROPERTY SFB_SFUNCTIONS)
foreach(name IN LISTS sfb_mex_blocks)
  get_property(source GLOBAL PROPERTY SFB_SFUNCTION_SOURCE_${name})
  matlab_add_mex(NAME ${name}_mex MODULE SRC ${source} OUTPUT_NAME ${name})
  target_include_directories(${name}_mex PRIVATE ${SFB_FRAME_INCLUDE})
  set_target_properties(${name}_mex PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${SFB_MEX_DIR})
  install(TARGETS ${name}_mex LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME}/mex)
endforeach()
