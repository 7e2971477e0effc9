# Installation and packages.
#
# The program finds its data file beside its executable, so what is installed
# is a folder of its own: the executable, the import and link tools and the
# data file.
# The desktop's menu entry, icons and AppStream metainfo go where the desktop
# looks for them, under share/, with the launcher pointing into that folder.
#
# Components:
#   Runtime      the folder's programs, the launcher, icons, metainfo, man page
#   CommandLink  bin/computerdb, a link to the executable
#   SampleData   the sample data file put into the folder when none is there
#   Sample       the sample kept under share/computerdb, for the packages to
#                make the data file from; never in a plain install
#   DebData      the Debian package's own layout for the data file: the folder
#                holds a link to /var/lib/computerdb, which the package's
#                postinst fills from the sample; never in a plain install
#   ArchiveStart the archive's bin/computerdb: a script that makes the data
#                file from the sample at the first start; never in a plain install

include(GNUInstallDirs)

set(CDB_INSTALL_APPDIR "lib/computerdb" CACHE STRING
    "Folder of the executable and its data file, relative to the install prefix")
set(CDB_APP_ID org.computerdb.computerdb)

# A sample data file made fresh from the SQL for installing. The one beside the
# executable in the build tree may hold a developer's edits, so it is not used.
set(cdb_sample ${CMAKE_BINARY_DIR}/packaging/computerdb.accdb)
add_custom_command(OUTPUT ${cdb_sample}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${cdb_sample}
    COMMAND computerdb-mkdata ${cdb_sample}
            ${CMAKE_SOURCE_DIR}/data/schema.sql ${CMAKE_SOURCE_DIR}/data/sample.sql
    DEPENDS computerdb-mkdata ${CMAKE_SOURCE_DIR}/data/schema.sql
            ${CMAKE_SOURCE_DIR}/data/sample.sql
    COMMENT "Making the sample data file to install"
    VERBATIM)

# Debian wants the changelog and the manual page compressed, without a time
# stamp in them.
function(cdb_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/${source} > ${output}
        DEPENDS ${CMAKE_SOURCE_DIR}/${source}
        VERBATIM)
endfunction()
set(cdb_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
set(cdb_manpage ${CMAKE_BINARY_DIR}/packaging/computerdb.1.gz)
set(cdb_import_manpage ${CMAKE_BINARY_DIR}/packaging/computerdb-import.1.gz)
set(cdb_link_manpage ${CMAKE_BINARY_DIR}/packaging/computerdb-link.1.gz)
cdb_gzip(packaging/deb/changelog ${cdb_changelog})
cdb_gzip(packaging/computerdb.1 ${cdb_manpage})
cdb_gzip(packaging/computerdb-import.1 ${cdb_import_manpage})
cdb_gzip(packaging/computerdb-link.1 ${cdb_link_manpage})
add_custom_target(cdb_install_files ALL
    DEPENDS ${cdb_sample} ${cdb_changelog} ${cdb_manpage} ${cdb_import_manpage}
            ${cdb_link_manpage})

# The folder.
install(TARGETS computerdb RUNTIME DESTINATION ${CDB_INSTALL_APPDIR} COMPONENT Runtime)
if(TARGET computerdb-import)
    install(TARGETS computerdb-import RUNTIME DESTINATION ${CDB_INSTALL_APPDIR}
            COMPONENT Runtime)
endif()
# Links libpq, so the package's dependencies, read off the executables
# (CPACK_DEBIAN_PACKAGE_SHLIBDEPS below), take in libpq's runtime.
if(TARGET computerdb-link)
    install(TARGETS computerdb-link RUNTIME DESTINATION ${CDB_INSTALL_APPDIR}
            COMPONENT Runtime)
endif()

# Commands on the PATH. Each finds its folder by its executable's real path
# (/proc/self/exe), so the data file beside it is found through these links.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/bin)
foreach(cdb_command computerdb computerdb-import computerdb-link)
    file(RELATIVE_PATH cdb_link_target /prefix/${CMAKE_INSTALL_BINDIR}
         /prefix/${CDB_INSTALL_APPDIR}/${cdb_command})
    file(CREATE_LINK ${cdb_link_target} ${CMAKE_BINARY_DIR}/packaging/bin/${cdb_command} SYMBOLIC)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/packaging/bin/computerdb
        DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT CommandLink)
install(FILES ${CMAKE_BINARY_DIR}/packaging/bin/computerdb-import
              ${CMAKE_BINARY_DIR}/packaging/bin/computerdb-link
        DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

# The archive's command instead of the link (see ArchiveStart above).
file(RELATIVE_PATH cdb_bin_to_app /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CDB_INSTALL_APPDIR})
file(RELATIVE_PATH cdb_bin_to_sample /prefix/${CMAKE_INSTALL_BINDIR}
     /prefix/${CMAKE_INSTALL_DATADIR}/computerdb/computerdb.accdb)
configure_file(packaging/archive/computerdb.in ${CMAKE_BINARY_DIR}/packaging/archive/computerdb
               @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/packaging/archive/computerdb
        DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ArchiveStart EXCLUDE_FROM_ALL)
install(FILES ${cdb_manpage} ${cdb_import_manpage} ${cdb_link_manpage}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)

# The sample data file, only into a folder that has no data file yet: a
# reinstall or an upgrade must never replace the rows someone has edited.
string(CONFIGURE [[
    # file(INSTALL) puts DESTDIR in front by itself; the check must do so too.
    set(cdb_folder "${CMAKE_INSTALL_PREFIX}/@CDB_INSTALL_APPDIR@")
    set(cdb_data "$ENV{DESTDIR}${cdb_folder}/computerdb.accdb")
    if(EXISTS "${cdb_data}" OR IS_SYMLINK "${cdb_data}")
        message(STATUS "Keeping: ${cdb_data}")
    else()
        file(INSTALL "@cdb_sample@" DESTINATION "${cdb_folder}"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
]] cdb_code @ONLY)
install(CODE "${cdb_code}" COMPONENT SampleData)

# The launcher names the executable by its installed path, which is known only
# at install time (cmake --install --prefix, or the package's /usr); the archive
# asks for the command instead (CPackComponents.cmake).
string(CONFIGURE [[
    if(DEFINED ENV{CDB_LAUNCHER_EXEC})
        set(CDB_EXEC "$ENV{CDB_LAUNCHER_EXEC}")
    else()
        set(CDB_EXEC "${CMAKE_INSTALL_PREFIX}/@CDB_INSTALL_APPDIR@/computerdb")
    endif()
    # Made in the build tree, then installed, so that it is listed in the
    # install manifest like every other file.
    configure_file("@CMAKE_SOURCE_DIR@/packaging/computerdb.desktop.in"
                   "@CMAKE_BINARY_DIR@/packaging/@CDB_APP_ID@.desktop" @ONLY)
    file(INSTALL "@CMAKE_BINARY_DIR@/packaging/@CDB_APP_ID@.desktop"
         DESTINATION "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_DATADIR@/applications")
]] cdb_code @ONLY)
install(CODE "${cdb_code}" COMPONENT Runtime)
install(FILES packaging/computerdb.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME ${CDB_APP_ID}.metainfo.xml
        COMPONENT Runtime)
install(FILES packaging/icons/computerdb.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT Runtime)
foreach(size 16 32 48 64 128 256)
    install(FILES packaging/icons/computerdb-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME computerdb.png COMPONENT Runtime)
endforeach()

# The packages' sample, and the Debian package's layout of the data file.
install(FILES ${cdb_sample} DESTINATION ${CMAKE_INSTALL_DATADIR}/computerdb
        COMPONENT Sample EXCLUDE_FROM_ALL)
file(CREATE_LINK /var/lib/computerdb/computerdb.accdb
     ${CMAKE_BINARY_DIR}/packaging/computerdb.accdb-link SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/computerdb.accdb-link
        DESTINATION ${CDB_INSTALL_APPDIR} RENAME computerdb.accdb
        COMPONENT DebData EXCLUDE_FROM_ALL)
install(FILES packaging/deb/copyright ${cdb_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT DebData EXCLUDE_FROM_ALL)

# Packages: a .deb for Debian and a .tar.gz of the same files. Each generator
# takes its own components (see cmake/CPackComponents.cmake).
set(CPACK_PACKAGE_NAME computerdb)
set(CPACK_PACKAGE_VENDOR "The computerdb developers")
set(CDB_PACKAGE_CONTACT "The computerdb developers <computerdb@example.org>" CACHE STRING
    "Maintainer of the packages, as Name <address>")
set(CPACK_PACKAGE_CONTACT "${CDB_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list, search and edit a products database")
set(CPACK_PACKAGE_DESCRIPTION
    "A single-window desktop program over the products table of a database file\n"
    "kept beside it: listings, per-category summaries, prompted searches and\n"
    "commands that change the data, with the rows in an editable grid.\n"
    "Several desks can share one products table on a PostgreSQL server: the\n"
    "tool computerdb-link copies the products there and makes each desk's data\n"
    "file a link to it.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY computerdb)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackComponents.cmake)

# Reproducible packages: the files' times come from SOURCE_DATE_EPOCH, or else
# from the last commit (the time of a tree, not of its build).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(CDB_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
    execute_process(COMMAND git log -1 --format=%ct
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE CDB_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    if(NOT CDB_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
        set(CDB_SOURCE_DATE_EPOCH 0)
    endif()
endif()
set(CPACK_CDB_SOURCE_DATE_EPOCH "${CDB_SOURCE_DATE_EPOCH}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageTimes.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its window-system plugin at run time, so no linked library names it.
# addgroup makes the group whose members may change the data.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, adduser")
# A native client on a Wayland desktop; without it Qt falls back to XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/deb/postinst ${CMAKE_SOURCE_DIR}/packaging/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
cpack_add_component(Runtime)
cpack_add_component(CommandLink)
cpack_add_component(SampleData)
cpack_add_component(Sample)
cpack_add_component(DebData)
cpack_add_component(ArchiveStart)
