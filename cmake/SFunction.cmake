# add_sfunction(<Name> <source> [NO_API_VERSION] [OUTPUT_DIRECTORY <dir>])
#
# Builds one block source into the module build/modules/<Name>.so, the way the platform's own
# build tool makes a MEX file: the platform headers on the include path, MATLAB_MEX_FILE defined,
# the API version stamp added (unless NO_API_VERSION), and only the entry points exported. The
# module links nothing of ours: the mx* and ss* functions it calls resolve at load time from the
# host's libraries.
#
# A library block (no OUTPUT_DIRECTORY) is listed in the global property SFB_SFUNCTIONS, its
# source in SFB_SFUNCTION_SOURCE_<Name>, and it is installed into SFB_INSTALL_MODULEDIR. Modules
# built elsewhere with OUTPUT_DIRECTORY (test fixtures) are neither listed nor installed.
include(GNUInstallDirs)
set(SFB_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME}/modules)
set(SFB_PLATFORM_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/../host/include)
set(SFB_FRAME_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/../frame)
set(SFB_API_VERSION_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../host/glue/mexapi_version.c)
set(SFB_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/exports.map)
set_property(GLOBAL PROPERTY SFB_SFUNCTIONS "")

function(add_sfunction name source)
  cmake_parse_arguments(arg "NO_API_VERSION" "OUTPUT_DIRECTORY" "" ${ARGN})
  set(sources ${source})
  set(library_block OFF)
  if(NOT arg_NO_API_VERSION)
    list(APPEND sources ${SFB_API_VERSION_SOURCE})
  endif()
  if(NOT arg_OUTPUT_DIRECTORY)
    set(arg_OUTPUT_DIRECTORY ${SFB_MODULE_DIR})
    set(library_block ON)
  endif()
  add_library(${name} MODULE ${sources})
  target_include_directories(${name} PRIVATE ${SFB_PLATFORM_INCLUDE} ${SFB_FRAME_INCLUDE})
  target_compile_definitions(${name} PRIVATE MATLAB_MEX_FILE)
  target_link_options(${name} PRIVATE "-Wl,--version-script=${SFB_EXPORTS_MAP}")
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY}
    LINK_DEPENDS ${SFB_EXPORTS_MAP})
  if(library_block)
    get_filename_component(source_path ${source} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY SFB_SFUNCTIONS ${name})
    set_property(GLOBAL PROPERTY SFB_SFUNCTION_SOURCE_${name} ${source_path})
    install(TARGETS ${name} LIBRARY DESTINATION ${SFB_INSTALL_MODULEDIR})
  endif()

  # A library block must also compile for generated code: no MATLAB_MEX_FILE, the cg_sfun.h
  # trailer, and platform headers that then declare only what generated code has. Test modules
  # are simulation modules only.
  if(library_block)
    add_sfunction_codegen(${name}_codegen ${source})
  endif()
endfunction()

# add_sfunction_codegen(<target> <source> [EXCLUDE_FROM_ALL])
#
# Compiles a block source as generated code compiles a noninlined S-function, into an object
# library <target>.
function(add_sfunction_codegen target source)
  cmake_parse_arguments(arg "EXCLUDE_FROM_ALL" "" "" ${ARGN})
  if(arg_EXCLUDE_FROM_ALL)
    add_library(${target} OBJECT EXCLUDE_FROM_ALL ${source})
  else()
    add_library(${target} OBJECT ${source})
  endif()
  target_include_directories(${target} PRIVATE ${SFB_PLATFORM_INCLUDE} ${SFB_FRAME_INCLUDE})
endfunction()
