# Installation and the Debian package: the program, tavrin-cli and its man page, the supply
# simulator, the udev rule for the supply's port, the desktop entry and the icons. Included at the
# end of the top-level CMakeLists.txt, once every target exists.
include(GNUInstallDirs)

set(TAVRIN_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TAVRIN_ICON_DIR ${PROJECT_SOURCE_DIR}/src/ui/resources/icons)
set(TAVRIN_ICON_SIZES 16 32 48 64)
set(TAVRIN_UDEV_RULE 60-tavrin-assistant.rules)
# The installed files, relative to the prefix; the tests check them.
set(TAVRIN_INSTALLED lib/udev/rules.d/${TAVRIN_UDEV_RULE})
set(TAVRIN_DEB_DEPENDS libc6 libstdc++6 libgcc-s1 libudev1)

install(FILES ${TAVRIN_PACKAGING_DIR}/${TAVRIN_UDEV_RULE} DESTINATION lib/udev/rules.d)

if(TARGET tavrin-assistant)
  install(TARGETS tavrin-assistant RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${TAVRIN_PACKAGING_DIR}/tavrin-assistant.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  list(APPEND TAVRIN_INSTALLED ${CMAKE_INSTALL_BINDIR}/tavrin-assistant
       ${CMAKE_INSTALL_DATADIR}/applications/tavrin-assistant.desktop)
  foreach(size ${TAVRIN_ICON_SIZES})
    set(icon ${TAVRIN_ICON_DIR}/tavrin_${size}.png)
    if(EXISTS ${icon})
      set(dir ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
      install(FILES ${icon} DESTINATION ${dir} RENAME tavrin-assistant.png)
      list(APPEND TAVRIN_INSTALLED ${dir}/tavrin-assistant.png)
    endif()
  endforeach()
  # The platform plugins are what lets the program open a window at all.
  list(APPEND TAVRIN_DEB_DEPENDS libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6
       qt6-qpa-plugins)
endif()

if(TARGET tavrin-cli)
  install(TARGETS tavrin-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/cli/tavrin-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  list(APPEND TAVRIN_INSTALLED ${CMAKE_INSTALL_BINDIR}/tavrin-cli
       ${CMAKE_INSTALL_MANDIR}/man1/tavrin-cli.1)
endif()

if(TARGET psu-sim)
  install(TARGETS psu-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND TAVRIN_INSTALLED ${CMAKE_INSTALL_BINDIR}/psu-sim)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin-assistant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tavrin Assistant")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control program for a programmable DC power supply")
set(CPACK_PACKAGE_DESCRIPTION
    "Sets and reads a single-channel programmable DC power supply over its USB serial port, by \
its text commands or by Modbus RTU, and serves as a serial terminal. Includes tavrin-cli, the \
same from the command line and from scripts, and psu-sim, a simulator of the supply on a \
pseudo-terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "Tavrin Assistant maintainers <maintainers@tavrin-assistant.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${TAVRIN_DEB_DEPENDS}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${TAVRIN_PACKAGING_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(BUILD_TESTING)
  set(work ${PROJECT_BINARY_DIR}/packaging-test)
  add_test(NAME PackagingInstall
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSTAGING=${work}/install
                   "-DEXPECTED=${TAVRIN_INSTALLED}" -P ${TAVRIN_PACKAGING_DIR}/check_install.cmake)
  # Without the sanitizers' runtimes the package's own dependencies must cover every library
  # its programs load.
  if(TAVRIN_SANITIZE STREQUAL "")
    set(check_needed ON)
  else()
    set(check_needed OFF)
  endif()
  add_test(NAME PackagingDeb
           COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DWORK=${work}/deb
                   "-DEXPECTED=${TAVRIN_INSTALLED}" "-DDEPENDS=${TAVRIN_DEB_DEPENDS}"
                   -DCHECK_NEEDED=${check_needed} -P ${TAVRIN_PACKAGING_DIR}/check_deb.cmake)
  add_test(NAME PackagingUdevRule
           COMMAND ${CMAKE_COMMAND} -DRULE=${TAVRIN_PACKAGING_DIR}/${TAVRIN_UDEV_RULE}
                   -P ${TAVRIN_PACKAGING_DIR}/check_udev_rule.cmake)
  add_test(NAME PackagingDesktopEntry
           COMMAND ${CMAKE_COMMAND} -DENTRY=${TAVRIN_PACKAGING_DIR}/tavrin-assistant.desktop
                   -P ${TAVRIN_PACKAGING_DIR}/check_desktop_entry.cmake)
  set_tests_properties(PackagingInstall PackagingDeb PackagingUdevRule PackagingDesktopEntry
                       PROPERTIES TIMEOUT 60)
  # Both install the same build; one at a time.
  set_tests_properties(PackagingInstall PackagingDeb PROPERTIES RESOURCE_LOCK tavrin_install)
endif()
