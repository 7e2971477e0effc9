# Read by cpack once per generator. The .deb keeps its data file under /var/lib
# (DebData in Install.cmake). The archive is a tree to unpack into any prefix
# and again over it, so its data file is made at the first start, never
# unpacked; where it will land is not known, so its launcher names the command
# on the PATH instead of a full path.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_COMPONENTS_ALL Runtime CommandLink Sample DebData)
    unset(ENV{CDB_LAUNCHER_EXEC})
else()
    set(CPACK_COMPONENTS_ALL Runtime Sample ArchiveStart)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(ENV{CDB_LAUNCHER_EXEC} computerdb)
endif()
# The packers read SOURCE_DATE_EPOCH for the times they write themselves.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_CDB_SOURCE_DATE_EPOCH}")
endif()
