# A Debian package of everything `cmake --install` puts in place:
#
#   cmake --build build/default && (cd build/default && cpack -G DEB)
#
# gives build/default/zanferupdate_<version>_<arch>.deb. Its dependencies are worked out
# by dpkg-shlibdeps from the libraries the programs link (Qt, libudev, the C++ runtime).

set(CPACK_PACKAGE_NAME "zanferupdate")
set(CPACK_PACKAGE_VENDOR "Zanfer Instruments")
# The maintainer is the release's to name; the default is the maker's support desk.
set(ZANFER_PACKAGE_MAINTAINER "Zanfer Instruments support <support@zanfer-instruments.com>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")
set(CPACK_PACKAGE_CONTACT "${ZANFER_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZANFER_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware updater for Zanfer 6800-series laser diode drivers")
# One text, its lines short enough for a package description: set() with several quoted
# parts would make a list and join them with ";". CPack puts the summary before it.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "ZanferUpdate programs the firmware it carries (${ZANFER_FIRMWARE_VERSION_TEXT}, build "
    "B${ZANFER_FIRMWARE_BUILD_NUMBER})\n"
    "into 6800 instruments connected by USB, through the NXP LPC2000 ISP serial\n"
    "protocol. It holds the dialog program ZanferUpdate, the command-line program\n"
    "zanfer-update and the simulated instrument zanfer-sim.")
# Debian asks every package for its copyright and, as a native package, its changelog in
# /usr/share/doc/<package>. The date honours SOURCE_DATE_EPOCH, so a rebuild is the same.
string(TIMESTAMP ZANFER_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(package_doc ${CMAKE_BINARY_DIR}/package-doc)
configure_file(resources/package/copyright.in ${package_doc}/copyright @ONLY)
configure_file(resources/package/changelog.in ${package_doc}/changelog @ONLY)
add_custom_command(OUTPUT ${package_doc}/changelog.gz
    COMMAND gzip -9 -n -k -f ${package_doc}/changelog
    DEPENDS ${package_doc}/changelog
    COMMENT "Compressing the package's changelog"
    VERBATIM)
add_custom_target(zanfer_package_doc ALL DEPENDS ${package_doc}/changelog.gz)
install(FILES ${package_doc}/copyright ${package_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zanferupdate)

set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
