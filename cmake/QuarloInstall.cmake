# Installing the driver as Linux ODBC drivers are installed.
#
# `cmake --install <build> --prefix <dir>` puts the driver library (with its SONAME) and the GTK
# set-up library in <dir>/<libdir>/odbc, a driver template for `odbcinst -i -d -f` in
# <dir>/share/quarlo-odbc, the README, the connection-key reference and the licence in
# <dir>/share/doc/quarlo-odbc, and the machine-wide settings file in <dir>/etc/veltro-quarlo
# (/etc/veltro-quarlo for the prefix /usr, where the driver reads it), never replacing one that
# is there. `cpack -G DEB` (scripts/package)
# makes two Debian packages of the same files, as a library is split from its desktop part:
# quarlo-odbc (component "driver": everything but the set-up library, no GTK dependency) and
# quarlo-odbc-setup (component "setup": the set-up library). Their maintainer scripts register the
# driver with odbcinst, add the set-up library's Setup= line while it is installed, and take both
# away again.
include(GNUInstallDirs)

# Installing (and cpack) take what is built and build nothing: scripts/package builds the target
# quarlo_install_files first (every library the rules below install), and the install test runs in
# a tree that is built already.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME driver)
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
# The libraries, each in its package's component; what installs them is what scripts/package
# builds, so no rule can name a file the build did not make.
add_custom_target(quarlo_install_files)
foreach(library_and_component IN ITEMS quarloodbc:driver quarloodbcsetup:setup)
  string(REPLACE ":" ";" library_and_component ${library_and_component})
  list(GET library_and_component 0 library)
  list(GET library_and_component 1 component)
  install(TARGETS ${library} LIBRARY DESTINATION ${QUARLO_INSTALL_DRIVERDIR} COMPONENT ${component})
  add_dependencies(quarlo_install_files ${library})
endforeach()
set(quarlo_setup_library libquarloodbcsetup.so)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${quarlo_docdir})
# Beside the README as in the source tree, so the README's link to it holds.
install(FILES ${PROJECT_SOURCE_DIR}/docs/CONFIGURATION.md DESTINATION ${quarlo_docdir}/docs)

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
  # A whole install holds the set-up library too; installed by component (the packages), the
  # driver's template names the driver alone and quarlo-odbc-setup adds its line on install.
  if(NOT CMAKE_INSTALL_COMPONENT)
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

# The Debian packages. Their prefix is /usr, so the settings file lands in /etc, where dpkg keeps
# it as a configuration file across upgrades.
set(QUARLO_SETUP_PACKAGE_NAME ${QUARLO_PACKAGE_NAME}-setup)
set(quarlo_package_template /usr/${CMAKE_INSTALL_DATADIR}/${QUARLO_PACKAGE_NAME}/odbcinst.ini)
set(quarlo_package_setup_library /usr/${QUARLO_INSTALL_DRIVERDIR}/${quarlo_setup_library})
set(quarlo_package_scripts ${PROJECT_BINARY_DIR}/packaging)
# Both packages' scripts register the driver with the same shell functions.
file(READ ${quarlo_packaging_dir}/debian/registration.sh.in quarlo_registration)
string(CONFIGURE "${quarlo_registration}" quarlo_registration @ONLY)
foreach(package IN ITEMS driver setup)
  foreach(script IN ITEMS postinst prerm)
    # Installing either package registers the driver the same way; removing the set-up package
    # registers it again without the library.
    set(script_source ${script})
    if(package STREQUAL "setup" AND script STREQUAL "prerm")
      set(script_source setup-prerm)
    endif()
    configure_file(${quarlo_packaging_dir}/debian/${script_source}.in
                   ${quarlo_package_scripts}/${package}/${script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                   GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${quarlo_packaging_dir}/debian/registration.sh.in)
file(WRITE ${quarlo_package_scripts}/driver/conffiles "/etc/veltro-quarlo/odbc-driver.ini\n")

# Debian wants its copyright file and a compressed changelog in each package's documentation.
find_program(QUARLO_GZIP gzip)
if(QUARLO_GZIP)
  foreach(package_and_component IN ITEMS ${QUARLO_PACKAGE_NAME}:driver
                                         ${QUARLO_SETUP_PACKAGE_NAME}:setup)
    string(REPLACE ":" ";" package_and_component ${package_and_component})
    list(GET package_and_component 0 package)
    list(GET package_and_component 1 component)
    set(package_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
    install(FILES ${quarlo_packaging_dir}/debian/copyright DESTINATION ${package_docdir}
            COMPONENT ${component})
    install(CODE "
      set(quarlo_changelog \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${package_docdir}/changelog.gz\")
      message(STATUS \"Installing: \${quarlo_changelog}\")
      execute_process(COMMAND \"${QUARLO_GZIP}\" -9nc \"${quarlo_packaging_dir}/debian/changelog\"
                      OUTPUT_FILE \"\${quarlo_changelog}\" COMMAND_ERROR_IS_FATAL ANY)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${quarlo_changelog}\")
    " COMPONENT ${component})
  endforeach()
endif()

# The descriptions hold quotes and line breaks: written into CPack's configuration as they are.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ${QUARLO_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Quarlo ODBC driver developers")
set(QUARLO_PACKAGE_MAINTAINER "Quarlo ODBC driver developers <quarlo-odbc@example.com>" CACHE STRING
    "The Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT ${QUARLO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install rules write absolute paths (/etc) and name the final prefix in the template.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL driver setup)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# quarlo-odbc: the driver. Its maintainer scripts run odbcinst; the driver manager itself is what
# applications bring.
set(CPACK_DEBIAN_DRIVER_PACKAGE_NAME ${QUARLO_PACKAGE_NAME})
set(CPACK_DEBIAN_DRIVER_PACKAGE_DEPENDS odbcinst)
set(CPACK_DEBIAN_DRIVER_PACKAGE_RECOMMENDS unixodbc)
set(CPACK_DEBIAN_DRIVER_PACKAGE_SUGGESTS ${QUARLO_SETUP_PACKAGE_NAME})
string(CONCAT CPACK_DEBIAN_DRIVER_DESCRIPTION
       "ODBC driver for the Quarlo cloud SQL service\n"
       "An ODBC 3.x driver for Quarlo, the cloud SQL query service of the Zyl\n"
       "platform, loaded by unixODBC's driver manager. The package registers it\n"
       "with odbcinst as \"${QUARLO_ODBC_DRIVER_NAME}\"; DSNs name it in odbc.ini.\n"
       "The dialogs for setting up DSNs are in ${QUARLO_SETUP_PACKAGE_NAME}.")
set(CPACK_DEBIAN_DRIVER_PACKAGE_CONTROL_EXTRA
    ${quarlo_package_scripts}/driver/postinst ${quarlo_package_scripts}/driver/prerm
    ${quarlo_package_scripts}/driver/conffiles)

# quarlo-odbc-setup: the GTK 3 set-up library, for the driver of the same version.
set(CPACK_DEBIAN_SETUP_PACKAGE_NAME ${QUARLO_SETUP_PACKAGE_NAME})
set(CPACK_DEBIAN_SETUP_PACKAGE_DEPENDS "${QUARLO_PACKAGE_NAME} (= ${PROJECT_VERSION}), odbcinst")
# Before 2.0.5.0 the set-up library was in quarlo-odbc: an upgrade takes it over from there.
set(CPACK_DEBIAN_SETUP_PACKAGE_REPLACES "${QUARLO_PACKAGE_NAME} (<< 2.0.5.0)")
set(CPACK_DEBIAN_SETUP_PACKAGE_BREAKS "${QUARLO_PACKAGE_NAME} (<< 2.0.5.0)")
string(CONCAT CPACK_DEBIAN_SETUP_DESCRIPTION
       "DSN set-up dialogs for the Quarlo ODBC driver (GTK 3)\n"
       "The set-up library of the \"${QUARLO_ODBC_DRIVER_NAME}\": the dialogs of\n"
       "SQLConfigDataSource and of the connect prompt, drawn with GTK 3. Installing\n"
       "it adds its Setup= line to the driver's odbcinst registration; removing it\n"
       "takes the line away again.")
set(CPACK_DEBIAN_SETUP_PACKAGE_CONTROL_EXTRA
    ${quarlo_package_scripts}/setup/postinst ${quarlo_package_scripts}/setup/prerm)
include(CPack)
