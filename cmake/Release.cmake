# The release: one zip per architecture holding the program, the console counting tool
# quorvel-count.exe, the plug-in helper and bundled decoder plug-in of its architecture and a short
# read-me in Japanese and English, the programs stripped of their symbols. The 64-bit zip also
# carries the 32-bit helper and bundled plug-in, taken from the 32-bit build named by
# QUORVEL_I686_BUILD (the test command builds that one first), so that 32-bit plug-ins work there
# too. Built with everything else, into build/release/ of the source tree.
set(QUORVEL_RELEASE_DIR ${CMAKE_SOURCE_DIR}/build/release CACHE PATH "Where the release zips are written")
if(QUORVEL_ARCH STREQUAL "x86_64")
  set(zip ${QUORVEL_RELEASE_DIR}/quorvel-1.0-win64.zip)
else()
  set(zip ${QUORVEL_RELEASE_DIR}/quorvel-1.0-win32.zip)
endif()
set(stage ${CMAKE_BINARY_DIR}/release/quorvel)
set(QUORVEL_I686_BUILD "" CACHE PATH "The 32-bit build whose helper and plug-in the 64-bit zip carries")
set(extra_commands)
set(extra_depends)
if(QUORVEL_ARCH STREQUAL "x86_64" AND QUORVEL_I686_BUILD)
  set(helper32 ${QUORVEL_I686_BUILD}/app/quorvel-plugins32.exe)
  set(plugin32 ${QUORVEL_I686_BUILD}/app/quorvel_wic.spi)
  set(extra_commands
    COMMAND ${CMAKE_STRIP} --strip-all -o ${stage}/quorvel-plugins32.exe ${helper32}
    COMMAND ${CMAKE_STRIP} --strip-all -o ${stage}/quorvel_wic.spi ${plugin32})
  set(extra_depends ${helper32} ${plugin32})
elseif(QUORVEL_ARCH STREQUAL "x86_64")
  message(STATUS "QUORVEL_I686_BUILD is not set: the 64-bit zip carries no 32-bit helper")
endif()
set(readmes ${CMAKE_SOURCE_DIR}/resources/release/README-ja.txt ${CMAKE_SOURCE_DIR}/resources/release/README-en.txt)
add_custom_command(OUTPUT ${zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage} ${QUORVEL_RELEASE_DIR}
  COMMAND ${CMAKE_STRIP} --strip-all -o ${stage}/quorvel.exe $<TARGET_FILE:quorvel>
  COMMAND ${CMAKE_STRIP} --strip-all -o ${stage}/quorvel-count.exe $<TARGET_FILE:quorvel-count>
  COMMAND ${CMAKE_STRIP} --strip-all -o ${stage}/$<TARGET_FILE_NAME:quorvel_wic> $<TARGET_FILE:quorvel_wic>
  COMMAND ${CMAKE_STRIP} --strip-all -o ${stage}/$<TARGET_FILE_NAME:quorvel_pluginhelper> $<TARGET_FILE:quorvel_pluginhelper>
  ${extra_commands}
  COMMAND ${CMAKE_COMMAND} -E copy ${readmes} ${stage}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/release ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip quorvel
  DEPENDS quorvel quorvel-count quorvel_wic quorvel_pluginhelper ${readmes} ${extra_depends}
  COMMENT "Packing ${zip}"
  VERBATIM)
add_custom_target(release ALL DEPENDS ${zip})
