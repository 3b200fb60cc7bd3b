# Installation layout and the Debian package (`make package`).
#
#   /usr/bin/lumo-server, /usr/bin/lumo-render
#   /usr/share/lumo/{templates,static}      read-only data; the service's working directory
#   /usr/share/lumo/webroot/pdf             a link to /var/lib/lumo/pdf, where the business keeps its PDFs
#   /etc/lumo/lumo.env                      settings, every one commented out with its default (mode 0640)
#   /lib/systemd/system/lumo.service        the hardened unit
#   /usr/share/doc/lumo/                    README.md, schema.sql, copyright and changelog.gz
#
# The service finds its trees through its working directory, as it always does, so the installed layout
# needs no setting of its own.

# A Debian package installs under /usr; GNUInstallDirs then puts configuration in /etc and state in /var.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Installation prefix" FORCE)
endif()
include(GNUInstallDirs)
set(LUMO_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Where the systemd unit is installed")

set(LUMO_DATA_DIR ${CMAKE_INSTALL_FULL_DATADIR}/lumo)
set(LUMO_PDF_DIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/lumo/pdf)
set(LUMO_ENV_FILE ${CMAKE_INSTALL_FULL_SYSCONFDIR}/lumo/lumo.env)
set(LUMO_DOC_DIR ${CMAKE_INSTALL_FULL_DOCDIR})
set(LUMO_SERVER_PATH ${CMAKE_INSTALL_FULL_BINDIR}/lumo-server)

set(staged ${CMAKE_BINARY_DIR}/packaging)
configure_file(packaging/lumo.service.in ${staged}/lumo.service @ONLY)
configure_file(packaging/conffiles.in ${staged}/conffiles @ONLY)
# An absolute link, as Debian wants one between top-level directories.
file(MAKE_DIRECTORY ${staged}/webroot)
file(CREATE_LINK ${LUMO_PDF_DIR} ${staged}/webroot/pdf SYMBOLIC)

install(TARGETS lumo-server lumo-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY templates static DESTINATION ${CMAKE_INSTALL_DATADIR}/lumo)
install(DIRECTORY ${staged}/webroot DESTINATION ${CMAKE_INSTALL_DATADIR}/lumo)
install(DIRECTORY DESTINATION ${LUMO_PDF_DIR})
install(FILES packaging/lumo.env DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/lumo
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
install(FILES ${staged}/lumo.service DESTINATION ${LUMO_SYSTEMD_UNIT_DIR})
install(FILES README.md db/schema.sql DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian's two files of every package: the copyright, and the changelog, compressed without a time stamp so
# that two builds of one version are the same byte for byte.
configure_file(packaging/changelog.in ${staged}/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${staged}/changelog OUTPUT_FILE ${staged}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES packaging/copyright ${staged}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME lumo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumo)
set(CPACK_PACKAGE_VENDOR "Lumo")
set(CPACK_PACKAGE_CONTACT "Lumo maintainers <maintainers@lumo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Back-office web service: outstanding quotes page and reminder letters")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Lumo serves the page of outstanding quotes (those expiring within a week and
those expired in the last 60 days) from the business's MySQL or MariaDB sales
database, e-mails each customer contact a reminder letter as a quote nears and
passes its end, and serves the business's static files and PDFs.")
set(CPACK_SET_DESTDIR ON)  # /etc, /var and /lib lie outside the prefix
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# Libraries come from dpkg-shlibdeps; the zone data and the TLS roots are read at run time, not linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tzdata")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${staged}/conffiles ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
