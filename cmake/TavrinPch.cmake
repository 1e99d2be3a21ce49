# Precompiled headers for the test programs. GoogleTest, GoogleMock and the
# standard library headers (and, for the programs with windows, the Qt
# Widgets headers) take a third or more of each test file's compile time
# when parsed anew in every file; here they are parsed once per build, in one
# header that every test program reuses (tavrin_add_test picks the one that
# fits).
#
# GCC takes a precompiled header only when it was made with the same
# code-generation options (position-independent executable code, the
# sanitizers) and the macros it looks at are the same; the bases below are
# made like a test program's files, and -Winvalid-pch (CMake adds it) says
# so should one not fit.
option(TAVRIN_PCH "Precompile the headers the test programs share" ON)

# ccache caches a build with precompiled headers only when told that the
# header's macros and time stamps may be taken as they are, and GCC names the
# header in its preprocessed output (-fpch-preprocess, given to the targets
# with a precompiled header only, so the others' cache entries stay valid).
if(TAVRIN_PCH AND CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
                                ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

set(TAVRIN_TEST_PCH_HEADERS
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional> <map> <memory>
    <mutex> <set> <sstream> <string> <thread> <vector>)
set(TAVRIN_TEST_QT_PCH_HEADERS
    <QApplication> <QCheckBox> <QDialog> <QLabel> <QLineEdit> <QMenu> <QPlainTextEdit> <QPointer>
    <QPushButton> <QString> <QTabWidget> <QTimer> <QTreeView> <QWidget>)

# tavrin_add_test_pch_bases(): the two headers, made once per build; called
# where GoogleTest has been found.
function(tavrin_add_test_pch_bases)
  if(NOT TAVRIN_PCH)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tavrin_test_pch.cpp
       CONTENT "// The compile unit the test programs' precompiled header is made with.\n")
  foreach(base tavrin_test_pch tavrin_test_qt_pch)
    add_library(${base} OBJECT ${CMAKE_BINARY_DIR}/tavrin_test_pch.cpp)
    # Made for programs: -fPIE like theirs, not a library's -fPIC.
    set_target_properties(${base} PROPERTIES POSITION_INDEPENDENT_CODE OFF AUTOMOC OFF)
    target_compile_options(${base} PRIVATE -fPIE)
    target_compile_options(${base} PRIVATE -fpch-preprocess)
    target_link_libraries(${base} PRIVATE GTest::gmock GTest::gtest Threads::Threads)
    target_precompile_headers(${base} PRIVATE ${TAVRIN_TEST_PCH_HEADERS})
  endforeach()
  target_link_libraries(tavrin_test_qt_pch PRIVATE Qt6::Widgets)
  target_precompile_headers(tavrin_test_qt_pch PRIVATE ${TAVRIN_TEST_QT_PCH_HEADERS})
endfunction()

# tavrin_use_test_pch(<target> <libraries...>): the test program reuses the
# header with Qt when it names Qt's Widgets library among its libraries.
function(tavrin_use_test_pch target)
  if(NOT TARGET tavrin_test_pch)
    return()
  endif()
  if("Qt6::Widgets" IN_LIST ARGN)
    target_precompile_headers(${target} REUSE_FROM tavrin_test_qt_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM tavrin_test_pch)
  endif()
  target_compile_options(${target} PRIVATE -fpch-preprocess)
endfunction()

# tavrin_add_qt_pch(): the window code. Every target of the tree that links
# Qt's Widgets library itself (and has no precompiled header of its own)
# reuses one precompiled header of the Qt Widgets headers, which are two
# thirds of such a file's compile time; moc's files are among them. One base
# for libraries (-fPIC), one for programs (-fPIE). Targets with hidden
# symbols compile differently and keep parsing the headers. Called once, at
# the end of the top folder, so that it sees every target.
function(tavrin_add_qt_pch)
  if(NOT TAVRIN_PCH)
    return()
  endif()
  set(dirs ${PROJECT_SOURCE_DIR})
  set(targets)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(dir_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND targets ${dir_targets})
  endwhile()
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(libs ${target} LINK_LIBRARIES)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$" OR NOT "Qt6::Widgets" IN_LIST libs
       OR own OR reused OR visibility)
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      set(base tavrin_qt_pch_pie)
    else()
      set(base tavrin_qt_pch_pic)
    endif()
    if(NOT TARGET ${base})
      file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tavrin_qt_pch.cpp
           CONTENT "// The compile unit the window code's precompiled header is made with.\n")
      add_library(${base} OBJECT ${CMAKE_BINARY_DIR}/tavrin_qt_pch.cpp)
      set_target_properties(${base} PROPERTIES AUTOMOC OFF)
      if(base STREQUAL "tavrin_qt_pch_pie")
        set_target_properties(${base} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(${base} PRIVATE -fPIE)
      endif()
      target_compile_options(${base} PRIVATE -fpch-preprocess)
      target_link_libraries(${base} PRIVATE Qt6::Widgets)
      target_precompile_headers(${base} PRIVATE ${TAVRIN_TEST_QT_PCH_HEADERS} <string> <vector> <memory> <functional>)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${base})
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endforeach()
endfunction()
