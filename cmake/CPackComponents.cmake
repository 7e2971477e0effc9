# Read by cpack once per generator. The .deb keeps its data file under /var/lib
# (DebData in Install.cmake). The archive is a tree to unpack into any prefix,
# with the sample data file in the program's folder; where it will land is not
# known, so its launcher names the command on the PATH instead of a full path.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_COMPONENTS_ALL Runtime DebData)
    unset(ENV{CDB_LAUNCHER_EXEC})
else()
    set(CPACK_COMPONENTS_ALL Runtime SampleData)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(ENV{CDB_LAUNCHER_EXEC} computerdb)
endif()
