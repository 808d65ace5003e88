# The window: Dear ImGui 1.86 (Debian's static library, which holds the GLFW and OpenGL 3 back ends),
# GLFW 3.3 and OpenGL, with the fonts, the icon and the background picture compiled in. The model, the
# demo data and the dialogs' decisions are in launcher_core; everything else of src/gui is launcher_gui.
file(GLOB gui_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/gui/*.cpp)
list(FILTER gui_sources EXCLUDE REGEX "/(ui_model|demo|settings_form)\\.cpp$")
if(NOT gui_sources)
  return()
endif()

pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GLFW3 REQUIRED IMPORTED_TARGET glfw3)
find_package(OpenGL REQUIRED)

add_library(launcher_gui STATIC ${gui_sources})
target_link_libraries(launcher_gui PUBLIC launcher_core PkgConfig::IMGUI PkgConfig::GLFW3 OpenGL::GL ICU::uc
                                          ${CMAKE_DL_LIBS})
tsm_target_defaults(launcher_gui)

# The fonts come from Debian's packages (scripts/install-deps installs them).
function(tsm_find_font var file)
  find_file(${var} ${file} PATHS /usr/share/fonts/truetype PATH_SUFFIXES lato gentiumplus dejavu NO_DEFAULT_PATH)
  if(NOT ${var})
    message(FATAL_ERROR "${file} not found under /usr/share/fonts/truetype; run scripts/install-deps")
  endif()
endfunction()
tsm_find_font(TSM_FONT_LATO Lato-Regular.ttf)
tsm_find_font(TSM_FONT_LATO_BOLD Lato-Bold.ttf)
tsm_find_font(TSM_FONT_TITLE GentiumBookPlus-Bold.ttf)
tsm_find_font(TSM_FONT_FALLBACK DejaVuSans.ttf)

tsm_embed_file(launcher_gui ${TSM_FONT_LATO} launcher_font_lato)
tsm_embed_file(launcher_gui ${TSM_FONT_LATO_BOLD} launcher_font_lato_bold)
tsm_embed_file(launcher_gui ${TSM_FONT_TITLE} launcher_font_title)
tsm_embed_file(launcher_gui ${TSM_FONT_FALLBACK} launcher_font_fallback)
tsm_embed_file(launcher_gui ${CMAKE_CURRENT_SOURCE_DIR}/assets/icon.png launcher_icon_png)
tsm_embed_file(launcher_gui ${CMAKE_CURRENT_SOURCE_DIR}/assets/background.jpg launcher_background_jpg)
