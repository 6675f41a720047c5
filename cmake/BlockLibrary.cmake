# The block library users drag blocks from: build/library/sfblocks.mdl, made at build time from
# the data sheets the built modules carry (sfhost sheet --all --library), so that every library
# block matches its module. Installed as <prefix>/share/sfblocks/library/sfblocks.mdl.
set(SFB_LIBRARY_DIR ${PROJECT_BINARY_DIR}/library)
set(SFB_LIBRARY_FILE ${SFB_LIBRARY_DIR}/sfblocks.mdl)
set(SFB_INSTALL_LIBRARYDIR ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME}/library)

get_property(sfb_library_blocks GLOBAL PROPERTY SFB_SFUNCTIONS)
# Only the library's own modules: no folder of the caller's SFHOST_PATH takes part.
add_custom_command(OUTPUT ${SFB_LIBRARY_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SFB_LIBRARY_DIR}
  COMMAND ${CMAKE_COMMAND} -E env --unset=SFHOST_PATH
          $<TARGET_FILE:sfhost> sheet --all --library --path ${SFB_MODULE_DIR} -o ${SFB_LIBRARY_FILE}
  DEPENDS sfhost ${sfb_library_blocks}
  COMMENT "Writing the block library ${SFB_LIBRARY_FILE} from the modules' data sheets"
  VERBATIM)
add_custom_target(sfblocks_library ALL DEPENDS ${SFB_LIBRARY_FILE})
install(FILES ${SFB_LIBRARY_FILE} DESTINATION ${SFB_INSTALL_LIBRARYDIR})
