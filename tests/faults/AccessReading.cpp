/*
 * Reads an Access file the way the program would: every row of every table, then a copy of the
 * products when tblProducts exists. A db::Error becomes its message. isSpecificRefusal looks for a
 * quotation mark and "Microsoft Access" in a message.
 */
#include "AccessReading.h"

#include "AccessCopy.h"
#include "DbError.h"
#include "MdbFile.h"
#include "MdbTable.h"

#include <sqlite3.h>
#include <vector>

namespace faults {

std::string readAccessFile(const std::string& path)
{
    try {
        bool hasProducts = false;
        {
            const db::access::MdbFile file(path);
            std::vector<db::access::AccessValue> row;
            for (const std::string& name : file.tableNames()) {
                db::access::MdbTable table(file, name);
                while (table.next(row)) {
                }
            }
            hasProducts = file.findTable("tblProducts") != nullptr;
        }
        // The scope above has already closed the file, so openAccessCopy opens the same path again
        // on its own.
        if (hasProducts)
            db::access::openAccessCopy(path);
        return {};
    } catch (const db::Error& e) {
        return e.what();
    }
}

bool isSpecificRefusal(const std::string& message)
{
    return message.find('"') != std::string::npos &&
           message.find("Microsoft Access") != std::string::npos;
}

} // namespace faults
