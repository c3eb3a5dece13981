# What `cmake --install` lays out (the GNU layout under the prefix), and the Debian package
# `cpack -G DEB` makes of the same files (scripts/package).
include(GNUInstallDirs)

# The plugin is no command of its own: the host runs it once `vx plugin install` has taken
# it from here.
install(TARGETS quillon RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quillon)
install(TARGETS quillon-logdump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QUILLON_MANUAL_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md THIRD-PARTY-NOTICES DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Spark jobs, their logs and HDFS files of a cluster behind a Knox gateway")
# The long description; CPack puts the summary above it and indents it as Debian wants.
set(CPACK_PACKAGE_DESCRIPTION
    "The qn commands of the vx host program: submit Spark batch jobs through Apache Livy
(staging local files into HDFS first), follow and cancel them, download the driver and
executor logs YARN aggregated into HDFS, work with HDFS files over WebHDFS, manage the
kernels of a Jupyter kernel gateway and read service versions from Ambari.

quillon-logdump decodes an aggregated log file already on disk.")
set(QUILLON_PACKAGE_MAINTAINER "Quillon CLI developers <quillon@localhost>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLON_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the programs link come from dpkg-shlibdeps; libcurl is loaded at the first
# request instead, so no tool finds it: it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.80)")
set(CPACK_STRIP_FILES ON)
include(CPack)
