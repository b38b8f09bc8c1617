# cmake --install into a scratch prefix: the program and its parser, its desktop entry, icon
# and MIME type land where the desktop looks for them, and the MIME database
# accepts our STEP type.
#   cmake -DBUILD_DIR=... -DSCRATCH=... -P install_check.cmake
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${SCRATCH} --component Unspecified
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
foreach(f bin/korvala bin/korvala-parser share/applications/korvala.desktop share/icons/hicolor/scalable/apps/korvala.svg
          share/mime/packages/korvala.xml)
  if(NOT EXISTS ${SCRATCH}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(READ ${SCRATCH}/share/applications/korvala.desktop entry)
string(REGEX MATCH "\nMimeType=[^\n]*" mime "${entry}")
if(NOT mime MATCHES "x-scheme-handler/korvala;" OR NOT mime MATCHES "model/step;" OR NOT mime MATCHES "model/iges;")
  message(FATAL_ERROR "desktop entry does not claim korvala:// links and STEP/IGES files: ${mime}")
endif()
find_program(UPDATE_MIME update-mime-database)
if(UPDATE_MIME)
  execute_process(COMMAND ${UPDATE_MIME} ${SCRATCH}/share/mime RESULT_VARIABLE rc ERROR_VARIABLE err)
  file(STRINGS ${SCRATCH}/share/mime/globs2 globs REGEX "model/step")
  if(NOT rc EQUAL 0 OR NOT globs MATCHES "model/step:\\*\\.stp" OR NOT globs MATCHES "model/step:\\*\\.step")
    message(FATAL_ERROR "the MIME database did not take the STEP type: ${rc} ${err} ${globs}")
  endif()
endif()
file(REMOVE_RECURSE ${SCRATCH})
