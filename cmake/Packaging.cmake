# What an installed copy holds, and the packages CPack makes from it: a .deb
# on Debian, an NSIS installer on Windows. Installed files are read-only; the
# program keeps its data in the per-user application folder (core/paths.h).
include(GNUInstallDirs)

set(ZORVIK_DIST ${PROJECT_SOURCE_DIR}/dist)

if(WIN32)
  # Program Files\Zorvik Production: the program, the DLLs it loads, Qt's
  # plugins, and beside them the example settings and the database rules.
  install(TARGETS zorvik-production RUNTIME DESTINATION .
    RUNTIME_DEPENDENCIES
      PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
      POST_EXCLUDE_REGEXES ".*[Ss]ystem32/.*\\.dll$" ".*[Qq]t6[A-Za-z]*d?\\.dll$"
      DIRECTORIES $<TARGET_FILE_DIR:zorvik-production> "${_VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin")
  install(FILES ${ZORVIK_DIST}/zorvik_settings.example.json ${ZORVIK_DIST}/database.rules.json DESTINATION .)

  # windeployqt gathers Qt's own DLLs and the platform and image plugins into
  # the install tree (also the staging tree CPack installs into).
  set(_zorvik_qt_bin "")
  if(TARGET Qt6::qmake)
    get_target_property(_zorvik_qmake Qt6::qmake IMPORTED_LOCATION)
    get_filename_component(_zorvik_qt_bin "${_zorvik_qmake}" DIRECTORY)
  endif()
  find_program(ZORVIK_WINDEPLOYQT NAMES windeployqt windeployqt6
    HINTS "${_zorvik_qt_bin}" "${QT6_INSTALL_PREFIX}/tools/Qt6/bin" "${QT6_INSTALL_PREFIX}/bin")
  if(NOT ZORVIK_WINDEPLOYQT)
    message(FATAL_ERROR "windeployqt not found next to Qt (${_zorvik_qt_bin}): the installer would lack Qt")
  endif()
  install(CODE "
    execute_process(
      COMMAND \"${ZORVIK_WINDEPLOYQT}\" --no-translations --no-compiler-runtime --no-system-d3d-compiler
              --dir \"\${CMAKE_INSTALL_PREFIX}\" \"\${CMAKE_INSTALL_PREFIX}/zorvik-production.exe\"
      COMMAND_ERROR_IS_FATAL ANY)
  ")
  # The Visual C++ runtime beside the program, so no separate redistributable is needed.
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
  include(InstallRequiredSystemLibraries)
else()
  install(TARGETS zorvik-production RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${ZORVIK_DIST}/zorvik-production.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${ZORVIK_DIST}/icons/zorvik-production.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${ZORVIK_DIST}/zorvik_settings.example.json ${ZORVIK_DIST}/database.rules.json
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zorvik-production)
endif()

set(CPACK_PACKAGE_NAME zorvik-production)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zorvik")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Production office of a footwear factory: batches, transfers, shortages, patterns")
set(CPACK_PACKAGE_CONTACT "Zorvik Production maintainers <zorvik-production@localhost>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Zorvik Production")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR NSIS)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_DISPLAY_NAME "Zorvik Production")
  set(CPACK_NSIS_PACKAGE_NAME "Zorvik Production")
  set(CPACK_NSIS_INSTALLED_ICON_NAME zorvik-production.exe)
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  # Start-menu entry for the program, which sits at the top of the install tree.
  set(CPACK_PACKAGE_EXECUTABLES "zorvik-production;Zorvik Production")
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  # The libraries the program links (readelf NEEDED), as Debian 12 names them;
  # libcurl4 is the OpenSSL flavour. Qt's xcb and offscreen platform plugins
  # and its ico reader come with libqt6gui6.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6core6 (>= 6.2), libqt6gui6 (>= 6.2), libqt6widgets6 (>= 6.2), libqt6printsupport6 (>= 6.2), libqt6charts6 (>= 6.2), libsqlite3-0 (>= 3.35), libcurl4 (>= 7.68), libssl3, libxlsxwriter4, libhpdf-2.3.0, libqrencode4, zlib1g, libstdc++6, libgcc-s1, libc6")
endif()

include(CPack)
