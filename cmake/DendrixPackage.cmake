# The Debian package: `cpack -G DEB` in a build tree makes
# dendrix_<version>_<arch>.deb with both programs, the layout worker, the
# desktop entry, the icons and the user guide, installed under /usr. The
# libraries it needs are found by dpkg-shlibdeps; the rest are packages the
# programs load at run time (Qt's platform and image-format plugins) or draw
# with (fonts).
set(DENDRIX_PACKAGE_MAINTAINER "Dendrix developers <dendrix@localhost>" CACHE STRING
    "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dendrix)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${DENDRIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Dendrix lists the Graphviz graphs that a phone app keeps in the device backups on this computer, lays the selected one out with Graphviz dot, shows it, exports it in twelve formats and prints it. It reads the backup folders and never writes them. dendrix-cli lists and exports from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland, qt6-image-formats-plugins, fontconfig, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation, cups-client")
set(CPACK_STRIP_FILES ON)
include(CPack)
