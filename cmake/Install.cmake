# The installed layout and the packages.
#
#   <prefix>/bin/sfhost
#   <prefix>/lib/libsfmx.so, libsfsim.so            the host libraries
#   <prefix>/lib/libsfzip.so                        the .slx reader's zip, loaded at the first .slx
#   <prefix>/lib/sfblocks/modules/<Name>.so         one module per block (SFB_INSTALL_MODULEDIR)
#   <prefix>/include/sfblocks/*.hpp, *.h            the block frame
#   <prefix>/share/sfblocks/examples/               the example models
#   <prefix>/share/sfblocks/library/sfblocks.mdl    the block library (BlockLibrary.cmake)
#   <prefix>/share/doc/sfblocks/                    README.md and docs/
#
# Everything finds everything else relative to itself: sfhost has the run path
# $ORIGIN/<bin to lib> and looks for its modules at <bin to module folder>; libsfsim.so finds
# libsfmx.so next to itself. No build path is written into an installed file.

set(SFB_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/${PROJECT_NAME})
set(SFB_INSTALL_EXAMPLEDIR ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME}/examples)

file(RELATIVE_PATH sfb_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(sfhost PROPERTIES INSTALL_RPATH "$ORIGIN/${sfb_bin_to_lib}")
set_target_properties(sfsim PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS sfhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS sfmx sfsim sfzip LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/frame/ DESTINATION ${SFB_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp" PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/docs)
  # As docs/ next to the README, so that the README's links hold in the installed copy too.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/examples)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${SFB_INSTALL_EXAMPLEDIR})
endif()

# `make package` (cpack): a .tar.gz of the layout above and a Debian package installing it
# under /usr. The package's dependencies come from dpkg-shlibdeps over the installed programs
# and libraries.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "S-function block library for the target board, with the sfhost stand-in host")
set(CPACK_PACKAGE_DESCRIPTION
    "One plug-in module per block on a shared block frame, the frame headers, and sfhost, which \
loads the modules and drives them through the S-function life cycle without the modelling platform.")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "sfblocks maintainers <sfblocks@localhost>")
endif()
set(CPACK_GENERATOR TGZ DEB)
# <name>-<version>-<system>.tar.gz, its files under a folder of that name.
set(SFB_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
set(CPACK_PACKAGE_FILE_NAME ${SFB_PACKAGE_FILE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
