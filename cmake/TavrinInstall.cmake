# What `cmake --install` lays out and what `cpack` packs (a .deb whose
# dependencies come from dpkg-shlibdeps). Directories follow GNUInstallDirs
# (set up in the top CMakeLists.txt).

# TavrinUpgrade is run by hand once after an upgrade from a version that
# kept "sOLInfo.ini" (see its manual page), so it sits on the path.
foreach(program Tavrin tavrin-mailctl zentra-sim TavrinUpgrade)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# "tavrin", in lower case as commands are typed, beside "Tavrin" (and its
# manual page beside "Tavrin.1").
set(tavrin_link_dir ${CMAKE_BINARY_DIR}/package-links)
file(MAKE_DIRECTORY ${tavrin_link_dir})
file(CREATE_LINK Tavrin ${tavrin_link_dir}/tavrin SYMBOLIC)
file(CREATE_LINK Tavrin.1.gz ${tavrin_link_dir}/tavrin.1.gz SYMBOLIC)
if(TARGET Tavrin)
  install(PROGRAMS ${tavrin_link_dir}/tavrin DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# Libraries and helper programs the suite loads by path, not for others.
foreach(module Easlink MAPIEx32 MAPIEx64)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${TAVRIN_PRIVATE_LIBDIR} NAMELINK_SKIP)
  endif()
endforeach()
foreach(helper MapiHost32 MapiHost64)
  if(TARGET ${helper})
    install(TARGETS ${helper} RUNTIME DESTINATION ${TAVRIN_PRIVATE_LIBDIR})
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/lang/enUS.lng ${PROJECT_SOURCE_DIR}/lang/zhCN.lng
        DESTINATION ${TAVRIN_DATADIR})
# The publisher's public key: update packages must carry a manifest signed
# with its private half. Root-owned and writable by root only, like every
# file of the package (the program refuses it otherwise); the
# UpdatePublicKey setting overrides it.
install(FILES ${TAVRIN_UPDATE_PUBLIC_KEY} DESTINATION ${TAVRIN_DATADIR} RENAME update-public.pem)

# Desktop entry and icons in the hicolor theme (PNG per size, SVG scalable).
install(FILES ${PROJECT_SOURCE_DIR}/Tavrin/desktop/tavrin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size ${TAVRIN_ICON_SIZES})
  foreach(state tavrin tavrin-attention)
    install(FILES ${TAVRIN_ICON_PNG_DIR}/${state}-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${state}.png)
  endforeach()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/Tavrin/icons/tavrin.svg ${PROJECT_SOURCE_DIR}/Tavrin/icons/tavrin-attention.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Manual pages and the package's documents, compressed as Debian wants them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(tavrin_doc_dir ${CMAKE_BINARY_DIR}/package-docs)
set(tavrin_doc_outputs)
foreach(page Tavrin tavrin-mailctl zentra-sim TavrinUpgrade)
  set(out ${tavrin_doc_dir}/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${tavrin_doc_dir}
    COMMAND sh -c "${GZIP_PROGRAM} -9n < '${PROJECT_SOURCE_DIR}/Tavrin/man/${page}.1' > '${out}'"
    DEPENDS ${PROJECT_SOURCE_DIR}/Tavrin/man/${page}.1 VERBATIM)
  list(APPEND tavrin_doc_outputs ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${tavrin_link_dir}/tavrin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(changelog_gz ${tavrin_doc_dir}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tavrin_doc_dir}
  COMMAND sh -c "${GZIP_PROGRAM} -9n < '${PROJECT_SOURCE_DIR}/Tavrin/package/changelog' > '${changelog_gz}'"
  DEPENDS ${PROJECT_SOURCE_DIR}/Tavrin/package/changelog VERBATIM)
list(APPEND tavrin_doc_outputs ${changelog_gz})
add_custom_target(tavrin_package_docs ALL DEPENDS ${tavrin_doc_outputs} tavrin_icon_pngs)
install(FILES ${changelog_gz} ${PROJECT_SOURCE_DIR}/Tavrin/package/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavrin)

# Lintian tags the package carries on purpose, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/Tavrin/package/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tavrin)

# A stripped install (cpack, `cmake --install --strip`) also drops the
# compiler's .comment section from every program and library, as dh_strip
# does; plain strip keeps it. Runs after the install rules above and those of
# the subfolders (theirs run where the folder was added), on every ELF file
# they installed.
string(CONFIGURE [[
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      set(file "$ENV{DESTDIR}${installed}")
      if(IS_SYMLINK "${file}" OR IS_DIRECTORY "${file}")
        continue()
      endif()
      file(READ "${file}" magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        execute_process(COMMAND "@CMAKE_OBJCOPY@" --remove-section=.comment "${file}"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()
  endif()
]] tavrin_strip_comment_code @ONLY)
install(CODE "${tavrin_strip_comment_code}")

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tavrin developers <tavrin@zentra.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray assistant for the Zentra mail service")
set(CPACK_PACKAGE_DESCRIPTION "Tavrin keeps the Zentra mail service's company directory and personal
address books in local contact folders, offers a recipient picker, runs
local POP3 and SMTP servers that speed mail up with the service's
compressed transfer extensions, and sends mail recalls and spam reports.

The package also holds tavrin-mailctl, a command-line client of the tray
program, a Thunderbird extension with its native-messaging helper that
brings recall, spam report and the address book into Thunderbird, and
zentra-sim, a local simulator of the service.")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "thunderbird")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Libraries loaded by path, and a wrapper its host loads: not shared with others.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.zentra.example/tavrin/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")
include(CPack)
