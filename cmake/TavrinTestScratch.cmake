# One scratch folder per build folder for everything the tests put into the
# temporary folder: ctest hands it to every test as TMPDIR. A test that sets
# the fixture "tavrin_scratch" up empties it first (what a killed run left
# behind goes then), one that tears it down after the last test removes it
# (and fails when it cannot). What tests left behind in it is listed in
# Testing/scratch-leftovers.txt of the build folder, which the test command
# prints: each test is to remove its own files.
#
# Run as a script: cmake -DSCRATCH=<folder> -DBUILD=<build folder> -DACTION=setup|cleanup -P TavrinTestScratch.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  set(report "${BUILD}/Testing/scratch-leftovers.txt")
  if(ACTION STREQUAL "setup")
    file(REMOVE_RECURSE "${SCRATCH}" "${report}")
    # Scratch folders of build folders that are gone (a killed run in a
    # checkout removed since) have nobody left to clean them.
    get_filename_component(parent "${SCRATCH}" DIRECTORY)
    file(GLOB others LIST_DIRECTORIES true "${parent}/tavrin-tmp-*")
    foreach(other ${others})
      if(EXISTS "${other}/.build-folder")
        file(READ "${other}/.build-folder" owner)
        if(NOT IS_DIRECTORY "${owner}")
          file(REMOVE_RECURSE "${other}")
        endif()
      endif()
    endforeach()
    file(MAKE_DIRECTORY "${SCRATCH}")
    file(WRITE "${SCRATCH}/.build-folder" "${BUILD}")
  elseif(ACTION STREQUAL "cleanup")
    file(GLOB left LIST_DIRECTORIES true RELATIVE "${SCRATCH}" "${SCRATCH}/*")
    list(REMOVE_ITEM left ".build-folder")
    set(listing "")
    foreach(entry ${left})
      file(GLOB_RECURSE inside LIST_DIRECTORIES false RELATIVE "${SCRATCH}" "${SCRATCH}/${entry}/*")
      list(LENGTH inside count)
      list(SUBLIST inside 0 5 some)
      string(APPEND listing "  ${entry} (${count} files: ${some})\n")
    endforeach()
    file(REMOVE_RECURSE "${SCRATCH}")
    if(left)
      file(WRITE "${report}" "Tests left these in their temporary folder ${SCRATCH}:\n${listing}")
      message("tests left files behind: ${report}")
    endif()
    if(EXISTS "${SCRATCH}")
      message(FATAL_ERROR "cannot remove the tests' temporary folder ${SCRATCH}")
    endif()
  endif()
  return()
endif()

# In the build: the folder's name follows from the build folder, so two
# build folders (and two checkouts) never share one. It is short on purpose:
# tests make Unix sockets several folders down in it (a local COM server's is
# 76 characters below it) and a socket path has room for 107.
string(SHA1 tavrin_scratch_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${tavrin_scratch_hash}" 0 8 tavrin_scratch_hash)
set(TAVRIN_TEST_SCRATCH "/tmp/tavrin-tmp-${tavrin_scratch_hash}")

function(tavrin_add_scratch_fixture)
  add_test(NAME tavrin_scratch_setup
           COMMAND ${CMAKE_COMMAND} -DSCRATCH=${TAVRIN_TEST_SCRATCH} -DBUILD=${CMAKE_BINARY_DIR} -DACTION=setup
                   -P ${PROJECT_SOURCE_DIR}/cmake/TavrinTestScratch.cmake)
  add_test(NAME tavrin_scratch_cleanup
           COMMAND ${CMAKE_COMMAND} -DSCRATCH=${TAVRIN_TEST_SCRATCH} -DBUILD=${CMAKE_BINARY_DIR} -DACTION=cleanup
                   -P ${PROJECT_SOURCE_DIR}/cmake/TavrinTestScratch.cmake)
  set_tests_properties(tavrin_scratch_setup PROPERTIES FIXTURES_SETUP tavrin_scratch)
  set_tests_properties(tavrin_scratch_cleanup PROPERTIES FIXTURES_CLEANUP tavrin_scratch)
endfunction()

# tavrin_use_test_scratch(<tests...>): tests added with add_test (in the
# calling folder) get the scratch folder as TMPDIR. tavrin_add_test does this
# for the GoogleTest programs itself.
function(tavrin_use_test_scratch)
  foreach(test ${ARGN})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT TMPDIR=${TAVRIN_TEST_SCRATCH})
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED tavrin_scratch)
  endforeach()
endfunction()
