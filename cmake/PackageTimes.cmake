# Run by cpack once the files are staged, before they are packed: every file
# gets the same time, so that packing the same tree again gives the same bytes.
# The time is SOURCE_DATE_EPOCH's when set, else the one taken at configure time.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(cdb_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
    set(cdb_epoch "${CPACK_CDB_SOURCE_DATE_EPOCH}")
endif()
execute_process(
    COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" -exec touch -h -d "@${cdb_epoch}" {} +
    COMMAND_ERROR_IS_FATAL ANY)
