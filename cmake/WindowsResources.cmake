# The resources of a Windows program: its icon, its version block and its application manifest, compiled
# with windres.
enable_language(RC)

# tsm_windows_resources(<target> NAME <name> DESCRIPTION <text> ICON_PNG <picture.png>): gives the
# executable <target> the icon made from <picture.png> (at most 256x256), a version block naming it
# <name> with the project's version, and the application manifest of cmake/windows-manifest.xml.in
# (run as the invoker, Windows 10 and 11, long paths), which keeps Windows from reading one beside it.
function(tsm_windows_resources target)
  cmake_parse_arguments(ARG "" "NAME;DESCRIPTION;ICON_PNG" "" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(ico ${dir}/${target}.ico)
  add_custom_command(
    OUTPUT ${ico}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND perl ${PROJECT_SOURCE_DIR}/cmake/png-to-ico.pl ${ARG_ICON_PNG} ${ico}
    DEPENDS ${ARG_ICON_PNG} ${PROJECT_SOURCE_DIR}/cmake/png-to-ico.pl
    COMMENT "Making the icon of ${target}")
  set(TSM_RC_NAME "${ARG_NAME}")
  set(TSM_RC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(TSM_RC_FILE_NAME "${ARG_NAME}.exe")
  set(TSM_RC_ICON "${ico}")
  set(TSM_RC_MANIFEST "${dir}/${target}.manifest")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-manifest.xml.in ${TSM_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-resources.rc.in ${dir}/${target}.rc @ONLY)
  set_source_files_properties(${dir}/${target}.rc PROPERTIES OBJECT_DEPENDS "${ico};${TSM_RC_MANIFEST}")
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
endfunction()
