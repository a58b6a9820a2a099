# The release: one zip per architecture holding the program, the console counting tool
# quorvel-count.exe, the bundled decoder plug-in and a short read-me in Japanese and English, the
# programs stripped of their symbols. Built with everything else, into build/release/ of the
# source tree.
set(QUORVEL_RELEASE_DIR ${CMAKE_SOURCE_DIR}/build/release CACHE PATH "Where the release zips are written")
if(QUORVEL_ARCH STREQUAL "x86_64")
  set(zip ${QUORVEL_RELEASE_DIR}/quorvel-1.0-win64.zip)
else()
  set(zip ${QUORVEL_RELEASE_DIR}/quorvel-1.0-win32.zip)
endif()
set(stage ${CMAKE_BINARY_DIR}/release/quorvel)
set(readmes ${CMAKE_SOURCE_DIR}/resources/release/README-ja.txt ${CMAKE_SOURCE_DIR}/resources/release/README-en.txt)
add_custom_command(OUTPUT ${zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage} ${QUORVEL_RELEASE_DIR}
  COMMAND ${CMAKE_STRIP} --strip-all -o ${stage}/quorvel.exe $<TARGET_FILE:quorvel>
  COMMAND ${CMAKE_STRIP} --strip-all -o ${stage}/quorvel-count.exe $<TARGET_FILE:quorvel-count>
  COMMAND ${CMAKE_STRIP} --strip-all -o ${stage}/$<TARGET_FILE_NAME:quorvel_wic> $<TARGET_FILE:quorvel_wic>
  COMMAND ${CMAKE_COMMAND} -E copy ${readmes} ${stage}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/release ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip quorvel
  DEPENDS quorvel quorvel-count quorvel_wic ${readmes}
  COMMENT "Packing ${zip}"
  VERBATIM)
add_custom_target(release ALL DEPENDS ${zip})
