# A Debian package of everything `cmake --install` puts in place:
#
#   cmake --build build/default && (cd build/default && cpack -G DEB)
#
# gives build/default/zanferupdate_<version>_<arch>.deb. Its dependencies are worked out
# by dpkg-shlibdeps from the libraries the programs link (Qt, libudev, the C++ runtime).

set(CPACK_PACKAGE_NAME "zanferupdate")
set(CPACK_PACKAGE_VENDOR "Zanfer Instruments")
set(CPACK_PACKAGE_CONTACT "Zanfer Instruments support <support@zanfer-instruments.example>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware updater for Zanfer 6800-series laser diode drivers")
set(CPACK_PACKAGE_DESCRIPTION
    "ZanferUpdate programs the firmware it carries (${ZANFER_FIRMWARE_VERSION_TEXT}, build "
    "${ZANFER_FIRMWARE_BUILD_NUMBER}) into 6800 instruments connected by USB, through the "
    "NXP LPC2000 ISP serial protocol. It holds the dialog program ZanferUpdate, the "
    "command-line program zanfer-update and the simulated instrument zanfer-sim.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
