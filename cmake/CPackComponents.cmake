# Read by cpack once per generator: the .deb keeps its data file under
# /var/lib (see DebData in Install.cmake), the archive carries the folder with
# the sample data file in it.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_COMPONENTS_ALL Runtime DebData)
else()
    set(CPACK_COMPONENTS_ALL Runtime SampleData)
endif()
message(STATUS "gen=${CPACK_GENERATOR}")
