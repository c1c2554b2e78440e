# Installing the driver as Linux ODBC drivers are installed.
#
# `cmake --install <build> --prefix <dir>` puts the driver library (with its SONAME) in
# <dir>/<libdir>/odbc, a driver template for `odbcinst -i -d -f` in <dir>/share/quarlo-odbc, the
# README and licence in <dir>/share/doc/quarlo-odbc, and the machine-wide settings file in
# <dir>/etc/veltro-quarlo (/etc/veltro-quarlo for the prefix /usr, where the driver reads it),
# never replacing one that is there. `cpack -G DEB` (scripts/package) makes a Debian package of the
# same files whose maintainer scripts register the driver with odbcinst and remove the
# registration again.
include(GNUInstallDirs)

# Installing (and cpack) take what is built and build nothing: scripts/package builds the driver
# alone first, and the install test runs in a tree that is built already.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
# Folders that installing creates are readable by everyone, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(QUARLO_INSTALL_DRIVERDIR ${CMAKE_INSTALL_LIBDIR}/odbc CACHE STRING
    "Folder of the driver library, relative to the prefix")
set(QUARLO_PACKAGE_NAME quarlo-odbc)
set(QUARLO_ODBC_DRIVER_NAME "Quarlo ODBC Driver")
set(quarlo_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
# Debian keeps a package's documents under the package's own name.
set(quarlo_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QUARLO_PACKAGE_NAME})

# The SONAME lets an upgrade replace the library under applications that still hold the old one.
set_target_properties(quarloodbc PROPERTIES VERSION ${PROJECT_VERSION}
                                            SOVERSION ${PROJECT_VERSION_MAJOR})
install(TARGETS quarloodbc LIBRARY DESTINATION ${QUARLO_INSTALL_DRIVERDIR})
set(quarlo_setup_library "")
if(TARGET quarloodbcsetup)  # the setup library of the DSN dialogs, once the build has one
  install(TARGETS quarloodbcsetup LIBRARY DESTINATION ${QUARLO_INSTALL_DRIVERDIR})
  set(quarlo_setup_library libquarloodbcsetup.so)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${quarlo_docdir})

# What the rules below need at install time, when the prefix (and DESTDIR) are known.
install(CODE "
  set(quarlo_driver_name \"${QUARLO_ODBC_DRIVER_NAME}\")
  set(quarlo_driverdir \"${QUARLO_INSTALL_DRIVERDIR}\")
  set(quarlo_setup_library \"${quarlo_setup_library}\")
  set(quarlo_datadir \"${CMAKE_INSTALL_DATADIR}/${QUARLO_PACKAGE_NAME}\")
  set(quarlo_settings_source \"${quarlo_packaging_dir}/odbc-driver.ini\")
")
install(CODE [[
  # The template names the library where this prefix puts it, without DESTDIR: the path the
  # driver manager loads once the files are in place.
  set(quarlo_driver "${CMAKE_INSTALL_PREFIX}/${quarlo_driverdir}/libquarloodbc.so")
  string(CONCAT quarlo_template "[${quarlo_driver_name}]\n"
                                "Description=Quarlo ODBC driver\n"
                                "Driver=${quarlo_driver}\n")
  if(quarlo_setup_library)
    string(APPEND quarlo_template
           "Setup=${CMAKE_INSTALL_PREFIX}/${quarlo_driverdir}/${quarlo_setup_library}\n")
  endif()
  set(quarlo_template_file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${quarlo_datadir}/odbcinst.ini")
  message(STATUS "Installing: ${quarlo_template_file}")
  file(WRITE "${quarlo_template_file}" "${quarlo_template}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${quarlo_template_file}")

  # The machine-wide settings hold what the administrator set: an existing file stays.
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(quarlo_etc "/etc")
  else()
    set(quarlo_etc "${CMAKE_INSTALL_PREFIX}/etc")
  endif()
  set(quarlo_settings "$ENV{DESTDIR}${quarlo_etc}/veltro-quarlo/odbc-driver.ini")
  if(EXISTS "${quarlo_settings}" OR IS_SYMLINK "${quarlo_settings}")
    message(STATUS "Kept: ${quarlo_settings}")
  else()
    # file(INSTALL) adds DESTDIR itself.
    file(INSTALL "${quarlo_settings_source}" DESTINATION "${quarlo_etc}/veltro-quarlo"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${quarlo_settings}")
]])

# The Debian package. Its prefix is /usr, so the settings file lands in /etc, where dpkg keeps it
# as a configuration file across upgrades.
set(quarlo_package_template /usr/${CMAKE_INSTALL_DATADIR}/${QUARLO_PACKAGE_NAME}/odbcinst.ini)
set(quarlo_package_scripts ${PROJECT_BINARY_DIR}/packaging)
foreach(script postinst prerm)
  configure_file(${quarlo_packaging_dir}/debian/${script}.in ${quarlo_package_scripts}/${script}
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
file(WRITE ${quarlo_package_scripts}/conffiles "/etc/veltro-quarlo/odbc-driver.ini\n")

# Debian wants its copyright file and a compressed changelog beside the documentation.
find_program(QUARLO_GZIP gzip)
if(QUARLO_GZIP)
  install(FILES ${quarlo_packaging_dir}/debian/copyright DESTINATION ${quarlo_docdir})
  install(CODE "
    set(quarlo_changelog \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${quarlo_docdir}/changelog.gz\")
    message(STATUS \"Installing: \${quarlo_changelog}\")
    execute_process(COMMAND \"${QUARLO_GZIP}\" -9nc \"${quarlo_packaging_dir}/debian/changelog\"
                    OUTPUT_FILE \"\${quarlo_changelog}\" COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${quarlo_changelog}\")
  ")
endif()

set(CPACK_PACKAGE_NAME ${QUARLO_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Quarlo ODBC driver developers")
set(QUARLO_PACKAGE_MAINTAINER "Quarlo ODBC driver developers <quarlo-odbc@example.com>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${QUARLO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ODBC driver for the Quarlo cloud SQL service")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "An ODBC 3.x driver for Quarlo, the cloud SQL query service of the Zyl\n"
       "platform, loaded by unixODBC's driver manager. The package registers it\n"
       "with odbcinst as \"${QUARLO_ODBC_DRIVER_NAME}\"; DSNs name it in odbc.ini.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install rules write absolute paths (/etc) and name the final prefix in the template.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts run odbcinst; the driver manager itself is what applications bring.
set(CPACK_DEBIAN_PACKAGE_DEPENDS odbcinst)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS unixodbc)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${quarlo_package_scripts}/postinst ${quarlo_package_scripts}/prerm
    ${quarlo_package_scripts}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
