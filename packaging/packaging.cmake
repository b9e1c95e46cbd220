# Installation and the Debian package: the program, tavrin-cli and the supply simulator with
# their man pages, the udev rule for the supply's port, the desktop entry, the AppStream metainfo
# and the icons, and the package's copyright and changelog. Included at the end of the top-level
# CMakeLists.txt, once every target exists.
include(GNUInstallDirs)

set(TAVRIN_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TAVRIN_ICON_DIR ${PROJECT_SOURCE_DIR}/src/ui/resources/icons)
set(TAVRIN_ICON_SIZES 16 32 48 64)
set(TAVRIN_UDEV_RULE 60-tavrin-assistant.rules)
# The installed files, relative to the prefix; the tests check them.
set(TAVRIN_INSTALLED lib/udev/rules.d/${TAVRIN_UDEV_RULE})
set(TAVRIN_DEB_DEPENDS libc6 libstdc++6 libgcc-s1 libudev1)
# tavrin-cli serve --mqtt publishes through the broker project's own client library.
list(APPEND TAVRIN_DEB_DEPENDS libmosquitto1)
set(TAVRIN_MAINTAINER "Tavrin Assistant maintainers <maintainers@tavrin-assistant.invalid>")
# Where the project lives on the web; the screenshot is served from there by its repository path.
set(TAVRIN_HOMEPAGE "https://tavrin-assistant.invalid/")
set(TAVRIN_APPSTREAM_ID invalid.tavrin_assistant.TavrinAssistant)
# The README's pictures, as software centres show them: repository path=caption, the first the
# default.
set(TAVRIN_SCREENSHOTS "docs/main-window.png=The main window driving a simulated supply"
    "docs/monitor.png=The Monitor detached, zoomed, with the cursor and the energy")
set(TAVRIN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tavrin-assistant)
set(TAVRIN_DOCS_OUT ${PROJECT_BINARY_DIR}/packaging)

# The release being built is the newest entry of CHANGELOG.md; its date goes into the man pages
# and the AppStream release, and the packaging test holds its version to the project's.
set(changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} release REGEX "^## " LIMIT_COUNT 1)
if(NOT release MATCHES "^## ([^ ]+) - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
  message(FATAL_ERROR "CHANGELOG.md: the newest entry must start \"## VERSION - YYYY-MM-DD\"")
endif()
set(TAVRIN_RELEASE_VERSION ${CMAKE_MATCH_1})
set(TAVRIN_RELEASE_DATE ${CMAKE_MATCH_2})

install(FILES ${TAVRIN_PACKAGING_DIR}/${TAVRIN_UDEV_RULE} DESTINATION lib/udev/rules.d)

# The package's own documents: the copyright in Debian's machine-readable form and the changelog.
add_custom_command(
  OUTPUT ${TAVRIN_DOCS_OUT}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${changelog} -DOUTPUT=${TAVRIN_DOCS_OUT}/changelog.gz
          -DPACKAGE=tavrin-assistant "-DMAINTAINER=${TAVRIN_MAINTAINER}"
          -P ${TAVRIN_PACKAGING_DIR}/debian_changelog.cmake
  DEPENDS ${changelog} ${TAVRIN_PACKAGING_DIR}/debian_changelog.cmake
          ${TAVRIN_PACKAGING_DIR}/write_gzipped.cmake
  COMMENT "Debian changelog from CHANGELOG.md"
  VERBATIM)
set(TAVRIN_DOCS ${TAVRIN_DOCS_OUT}/changelog.gz)
install(FILES ${TAVRIN_PACKAGING_DIR}/copyright ${TAVRIN_DOCS_OUT}/changelog.gz
        DESTINATION ${TAVRIN_DOC_DIR})
list(APPEND TAVRIN_INSTALLED ${TAVRIN_DOC_DIR}/copyright ${TAVRIN_DOC_DIR}/changelog.gz)

# `tavrin-cli serve` as a system service, one instance per supply; installed, not enabled.
install(FILES ${TAVRIN_PACKAGING_DIR}/tavrin-serve@.service DESTINATION lib/systemd/system)
list(APPEND TAVRIN_INSTALLED lib/systemd/system/tavrin-serve@.service)

# Recording and alerting rules for a Prometheus that scrapes the benches.
install(FILES ${TAVRIN_PACKAGING_DIR}/prometheus-rules.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrin-assistant)
list(APPEND TAVRIN_INSTALLED ${CMAKE_INSTALL_DATADIR}/tavrin-assistant/prometheus-rules.yml)

# A program's man page, compressed and stamped with the release, installed beside the program.
set(TAVRIN_MAN_PAGES "")
function(tavrin_man_page source)
  get_filename_component(name ${source} NAME)
  set(output ${TAVRIN_DOCS_OUT}/man/${name}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${output}
            -DVERSION=${PROJECT_VERSION} -DDATE=${TAVRIN_RELEASE_DATE}
            -P ${TAVRIN_PACKAGING_DIR}/man_page.cmake
    DEPENDS ${source} ${TAVRIN_PACKAGING_DIR}/man_page.cmake
            ${TAVRIN_PACKAGING_DIR}/write_gzipped.cmake
    COMMENT "Man page ${name}"
    VERBATIM)
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(TAVRIN_DOCS ${TAVRIN_DOCS} ${output} PARENT_SCOPE)
  set(TAVRIN_INSTALLED ${TAVRIN_INSTALLED} ${CMAKE_INSTALL_MANDIR}/man1/${name}.gz PARENT_SCOPE)
  set(TAVRIN_MAN_PAGES ${TAVRIN_MAN_PAGES} ${source} PARENT_SCOPE)
endfunction()

if(TARGET tavrin-assistant)
  install(TARGETS tavrin-assistant RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${TAVRIN_PACKAGING_DIR}/tavrin-assistant.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  list(APPEND TAVRIN_INSTALLED ${CMAKE_INSTALL_BINDIR}/tavrin-assistant
       ${CMAKE_INSTALL_DATADIR}/applications/tavrin-assistant.desktop)
  tavrin_man_page(${PROJECT_SOURCE_DIR}/src/app/tavrin-assistant.1)
  # What software centres show; each picture's size is read from its PNG header.
  set(TAVRIN_SCREENSHOTS_XML "")
  set(type " type=\"default\"")
  foreach(entry IN LISTS TAVRIN_SCREENSHOTS)
    string(REGEX REPLACE "=.*" "" path "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" caption "${entry}")
    file(READ ${PROJECT_SOURCE_DIR}/${path} size OFFSET 16 LIMIT 8 HEX)
    string(SUBSTRING ${size} 0 8 width)
    string(SUBSTRING ${size} 8 8 height)
    math(EXPR width "0x${width}")
    math(EXPR height "0x${height}")
    string(APPEND TAVRIN_SCREENSHOTS_XML "    <screenshot${type}>\n"
           "      <caption>${caption}</caption>\n"
           "      <image type=\"source\" width=\"${width}\" height=\"${height}\">"
           "${TAVRIN_HOMEPAGE}${path}</image>\n    </screenshot>\n")
    set(type "")
  endforeach()
  set(TAVRIN_METAINFO ${TAVRIN_DOCS_OUT}/${TAVRIN_APPSTREAM_ID}.metainfo.xml)
  configure_file(${TAVRIN_PACKAGING_DIR}/tavrin-assistant.metainfo.xml.in ${TAVRIN_METAINFO} @ONLY)
  install(FILES ${TAVRIN_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  list(APPEND TAVRIN_INSTALLED
       ${CMAKE_INSTALL_DATADIR}/metainfo/${TAVRIN_APPSTREAM_ID}.metainfo.xml)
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
  tavrin_man_page(${PROJECT_SOURCE_DIR}/cli/tavrin-cli.1)
  list(APPEND TAVRIN_INSTALLED ${CMAKE_INSTALL_BINDIR}/tavrin-cli)
endif()

if(TARGET psu-sim)
  install(TARGETS psu-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  tavrin_man_page(${PROJECT_SOURCE_DIR}/sim/psu-sim.1)
  list(APPEND TAVRIN_INSTALLED ${CMAKE_INSTALL_BINDIR}/psu-sim)
endif()
add_custom_target(tavrin_package_docs ALL DEPENDS ${TAVRIN_DOCS})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin-assistant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tavrin Assistant")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control program for a programmable DC power supply")
# Debian wants the lines of the long description within 80 columns; CPack indents each line.
set(CPACK_PACKAGE_DESCRIPTION
    "Sets and reads a single-channel programmable DC power supply over its USB
serial port, by its text commands or by Modbus RTU, and serves as a serial
terminal. Includes tavrin-cli, the same from the command line and from
scripts, and psu-sim, a simulator of the supply on a pseudo-terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVRIN_MAINTAINER}")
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
  # A sanitizer build's package is never shipped: Debian's checks are for the release build.
  if(TAVRIN_SANITIZE STREQUAL "")
    set(check_needed ON)
    find_program(TAVRIN_LINTIAN lintian REQUIRED)
    set(lintian ${TAVRIN_LINTIAN})
  else()
    set(check_needed OFF)
    set(lintian OFF)
  endif()
  add_test(NAME PackagingDeb
           COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DWORK=${work}/deb
                   "-DEXPECTED=${TAVRIN_INSTALLED}" "-DDEPENDS=${TAVRIN_DEB_DEPENDS}"
                   -DLINTIAN=${lintian} -DCHECK_NEEDED=${check_needed}
                   -P ${TAVRIN_PACKAGING_DIR}/check_deb.cmake)
  add_test(NAME PackagingUdevRule
           COMMAND ${CMAKE_COMMAND} -DRULE=${TAVRIN_PACKAGING_DIR}/${TAVRIN_UDEV_RULE}
                   -P ${TAVRIN_PACKAGING_DIR}/check_udev_rule.cmake)
  add_test(NAME PackagingDesktopEntry
           COMMAND ${CMAKE_COMMAND} -DENTRY=${TAVRIN_PACKAGING_DIR}/tavrin-assistant.desktop
                   -P ${TAVRIN_PACKAGING_DIR}/check_desktop_entry.cmake)
  set(tests PackagingInstall PackagingDeb PackagingUdevRule PackagingDesktopEntry)
  if(TARGET tavrin-assistant)
    find_program(TAVRIN_APPSTREAMCLI appstreamcli REQUIRED)
    add_test(NAME PackagingMetainfo
             COMMAND ${CMAKE_COMMAND} -DVALIDATE=${TAVRIN_APPSTREAMCLI}
                     -DMETAINFO=${TAVRIN_METAINFO} -DVERSION=${PROJECT_VERSION}
                     -DDESKTOP=${TAVRIN_PACKAGING_DIR}/tavrin-assistant.desktop
                     -DHOMEPAGE=${TAVRIN_HOMEPAGE} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                     -P ${TAVRIN_PACKAGING_DIR}/check_metainfo.cmake)
    list(APPEND tests PackagingMetainfo)
  endif()
  # Each program's --help against its man page, and its --version.
  set(programs "")
  foreach(program tavrin-assistant tavrin-cli psu-sim)
    if(TARGET ${program})
      set(page ${TAVRIN_MAN_PAGES})
      list(FILTER page INCLUDE REGEX "/${program}\\.1$")
      list(APPEND programs "$<TARGET_FILE:${program}>=${page}")
    endif()
  endforeach()
  add_test(NAME PackagingCommandLines
           COMMAND ${CMAKE_COMMAND} "-DPROGRAMS=${programs}" -DVERSION=${PROJECT_VERSION}
                   -P ${TAVRIN_PACKAGING_DIR}/check_command_lines.cmake)
  list(APPEND tests PackagingCommandLines)
  # The Prometheus rules as Prometheus reads them, and their alerts against made-up series.
  find_program(TAVRIN_PROMTOOL promtool REQUIRED)
  add_test(NAME PackagingPrometheusRules
           COMMAND ${TAVRIN_PROMTOOL} test rules ${TAVRIN_PACKAGING_DIR}/prometheus-rules.test.yml)
  list(APPEND tests PackagingPrometheusRules)
  if(TARGET tavrin-cli)
    find_program(TAVRIN_SYSTEMD_ANALYZE systemd-analyze REQUIRED)
    add_test(NAME PackagingServiceUnit
             COMMAND ${CMAKE_COMMAND} -DUNIT=${TAVRIN_PACKAGING_DIR}/tavrin-serve@.service
                     -DCLI=$<TARGET_FILE:tavrin-cli> -DWORK=${work}/unit
                     -DANALYZE=${TAVRIN_SYSTEMD_ANALYZE}
                     -P ${TAVRIN_PACKAGING_DIR}/check_service_unit.cmake)
    list(APPEND tests PackagingServiceUnit)
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT 60 LABELS packaging)
  # lintian reads the whole package.
  set_tests_properties(PackagingDeb PROPERTIES TIMEOUT 180)
  # Both install the same build; one at a time.
  set_tests_properties(PackagingInstall PackagingDeb PROPERTIES RESOURCE_LOCK tavrin_install)
endif()
