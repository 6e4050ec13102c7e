# SPDX-License-Identifier: MIT
# What a desktop user gets beside the program, and the Debian package that carries it: the menu
# entry, the icons of the hicolor theme, the AppStream metainfo, the manual page, the copyright
# file and the changelog, put in place by `cmake --install` with the program; `cpack -G DEB` in
# the build folder packs them. scripts/package builds the package in Release and checks it.
# Included by the top CMakeLists.txt before the program's own folders.

include(GNUInstallDirs)

# The application's id: the name of the desktop entry, the metainfo and the icons.
set(KORVANEL_APP_ID io.github.korvanel.Korvanel)
set(KORVANEL_HOMEPAGE https://github.com/korvanel/korvanel)
set(KORVANEL_SCREENSHOT_URL
  https://raw.githubusercontent.com/korvanel/korvanel/main/docs/screenshot.png)
set(KORVANEL_PACKAGE_MAINTAINER "The Korvanel developers <korvanel@example.org>"
  CACHE STRING "The Maintainer field of the Debian package")
# The Debian revision, after the version set in project().
set(KORVANEL_DEBIAN_REVISION 1)
set(KORVANEL_DEBIAN_VERSION ${PROJECT_VERSION}-${KORVANEL_DEBIAN_REVISION})

# The installed program finds Qt in the system's library folder; qt_standard_project_setup()
# would give it a RUNPATH of $ORIGIN and ../lib, which Debian's policy forbids.
set(CMAKE_SKIP_INSTALL_RPATH ON)
# Folders made by the installation are 0755 whatever the umask of the one who builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(_korvanel_data ${PROJECT_SOURCE_DIR}/data)
set(_korvanel_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_korvanel_out ${PROJECT_BINARY_DIR}/packaging)

# The latest entry of the Debian changelog is this release: its version must be this version,
# and its date is the release date that the metainfo and the manual page show.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_korvanel_packaging}/changelog)
file(STRINGS ${_korvanel_packaging}/changelog _korvanel_entry_head LIMIT_COUNT 1)
file(STRINGS ${_korvanel_packaging}/changelog _korvanel_entry_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT _korvanel_entry_head MATCHES "^korvanel \\(${KORVANEL_DEBIAN_VERSION}\\) ")
  message(WARNING "packaging/changelog has no entry for ${KORVANEL_DEBIAN_VERSION} at its top;"
    " add one before packaging this version")
endif()
if(NOT _korvanel_entry_trailer MATCHES "  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
  message(FATAL_ERROR "packaging/changelog: no date in the trailer of its latest entry")
endif()
set(_korvanel_day ${CMAKE_MATCH_1})
set(_korvanel_month_name ${CMAKE_MATCH_2})
set(_korvanel_year ${CMAKE_MATCH_3})
set(_korvanel_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND _korvanel_months ${_korvanel_month_name} _korvanel_month)
math(EXPR _korvanel_month "${_korvanel_month} + 1" OUTPUT_FORMAT DECIMAL)
foreach(_korvanel_part _korvanel_day _korvanel_month)
  if(${_korvanel_part} LESS 10)
    set(${_korvanel_part} 0${${_korvanel_part}})
  endif()
endforeach()
set(KORVANEL_RELEASE_DATE ${_korvanel_year}-${_korvanel_month}-${_korvanel_day})

# The metainfo and the manual page carry the version and the release date.
configure_file(${_korvanel_data}/${KORVANEL_APP_ID}.metainfo.xml.in
  ${_korvanel_out}/${KORVANEL_APP_ID}.metainfo.xml @ONLY)
configure_file(${_korvanel_data}/korvanel.1.in ${_korvanel_out}/korvanel.1 @ONLY)
configure_file(${_korvanel_packaging}/changelog ${_korvanel_out}/changelog.Debian COPYONLY)

# Debian keeps manual pages and changelogs compressed with gzip at its best ratio, without the
# file's name and time, so that the same sources give the same package.
set(_korvanel_compressed)
foreach(_korvanel_file korvanel.1 changelog.Debian)
  add_custom_command(OUTPUT ${_korvanel_out}/${_korvanel_file}.gz
    COMMAND gzip -9 --no-name --force --keep ${_korvanel_out}/${_korvanel_file}
    DEPENDS ${_korvanel_out}/${_korvanel_file}
    COMMENT "Compressing ${_korvanel_file}"
    VERBATIM)
  list(APPEND _korvanel_compressed ${_korvanel_out}/${_korvanel_file}.gz)
endforeach()
add_custom_target(korvanel_docs ALL DEPENDS ${_korvanel_compressed})

install(FILES ${_korvanel_data}/${KORVANEL_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_korvanel_out}/${KORVANEL_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Every size rendered from the icon's SVG, and the SVG itself as the scalable one.
file(GLOB _korvanel_icons CONFIGURE_DEPENDS ${_korvanel_data}/icons/korvanel-*.png)
foreach(_korvanel_icon ${_korvanel_icons})
  string(REGEX REPLACE ".*/korvanel-([0-9]+)\\.png$" "\\1" _korvanel_size ${_korvanel_icon})
  install(FILES ${_korvanel_icon}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_korvanel_size}x${_korvanel_size}/apps
    RENAME ${KORVANEL_APP_ID}.png)
endforeach()
install(FILES ${_korvanel_data}/icons/korvanel.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${KORVANEL_APP_ID}.svg)
install(FILES ${_korvanel_out}/korvanel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_korvanel_packaging}/copyright ${_korvanel_out}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: korvanel_VERSION-REVISION_ARCH.deb, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvanel)
set(CPACK_PACKAGE_VENDOR "The Korvanel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KORVANEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL ${KORVANEL_HOMEPAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hand-driven tester for TCP services and web servers")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${_korvanel_packaging}/description.txt)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KORVANEL_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages come from dpkg-shlibdeps; the interface's Chinese texts need a CJK
# font, the text view's control pictures a font that has them (FreeMono), Qt needs its platform plugins (only recommended by Qt's own packages) to open a window
# at all, and the page viewer's engine runs its pages in QtWebEngineProcess, a program that no
# library's package pulls in. A fresh system verifies no TLS certificate without a CA store, and
# Qt's own menus and buttons read Chinese only with Qt's translations; both are otherwise only
# recommended by other packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "fonts-noto-cjk, fonts-freefont-ttf, qt6-qpa-plugins, libqt6webenginecore6-bin, ca-certificates, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
