# Included by Tavrin/CMakeLists.txt (custom commands serve targets of their
# own folder only).
# The program's icon, normal and asking for attention, drawn as SVG: one
# drawing for 16-24 px (bold shapes on the pixel grid) and one for larger
# sizes. The PNGs of the hicolor sizes are rendered at build time; the tray
# and the windows load them from the program's resources, the desktop finds
# them in the installed icon theme.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(tavrin_icon_small_sizes 16 22 24)
set(tavrin_icon_large_sizes 32 48 64 128 256)
set(tavrin_icon_pngs)
set(tavrin_icon_dir ${CMAKE_CURRENT_BINARY_DIR}/icons/png)
foreach(state tavrin tavrin-attention)
  foreach(size ${tavrin_icon_small_sizes} ${tavrin_icon_large_sizes})
    if(size IN_LIST tavrin_icon_small_sizes)
      set(svg ${CMAKE_CURRENT_LIST_DIR}/${state}-small.svg)
    else()
      set(svg ${CMAKE_CURRENT_LIST_DIR}/${state}.svg)
    endif()
    set(png ${tavrin_icon_dir}/${state}-${size}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${tavrin_icon_dir}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg}
      DEPENDS ${svg} VERBATIM)
    list(APPEND tavrin_icon_pngs ${png})
  endforeach()
endforeach()
set(tavrin_icon_qrc ${CMAKE_CURRENT_BINARY_DIR}/icons/TavrinIcons.qrc)
set(qrc_text "<RCC>\n  <qresource prefix=\"/icons\">\n")
foreach(png ${tavrin_icon_pngs})
  get_filename_component(name ${png} NAME)
  string(APPEND qrc_text "    <file alias=\"${name}\">png/${name}</file>\n")
endforeach()
string(APPEND qrc_text "  </qresource>\n</RCC>\n")
file(GENERATE OUTPUT ${tavrin_icon_qrc} CONTENT "${qrc_text}")
add_custom_target(tavrin_icon_pngs DEPENDS ${tavrin_icon_pngs})
# For the install rules of the top folder.
set(TAVRIN_ICON_PNG_DIR ${tavrin_icon_dir} CACHE INTERNAL "")
set(TAVRIN_ICON_QRC ${tavrin_icon_qrc})
set(TAVRIN_ICON_SIZES ${tavrin_icon_small_sizes} ${tavrin_icon_large_sizes} CACHE INTERNAL "")
# Compiled into the shell with rcc once the PNGs exist (AUTORCC reads a .qrc
# at configure time, before they do).
set(tavrin_icon_cpp ${CMAKE_CURRENT_BINARY_DIR}/icons/qrc_TavrinIcons.cpp)
add_custom_command(OUTPUT ${tavrin_icon_cpp}
  COMMAND Qt6::rcc --name tavrin_icons -o ${tavrin_icon_cpp} ${tavrin_icon_qrc}
  DEPENDS ${tavrin_icon_pngs} ${tavrin_icon_qrc} VERBATIM)
set(TAVRIN_ICON_CPP ${tavrin_icon_cpp})
