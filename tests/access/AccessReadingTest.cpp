// Reading genuine Access files: every fixture that libmdb can read, the values
// libmdb 1.0 gets wrong on its own, and the files it cannot read.

#include "AccessCopy.h"
#include "AccessTestFiles.h"
#include "DbError.h"
#include "FieldDecoding.h"
#include "MdbFile.h"
#include "MdbTable.h"
#include "ProductReader.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>

using accesstest::fixture;
using db::access::AccessValue;
using Kind = db::access::AccessValue::Kind;

namespace {

// Turns a decoded value into the text the expected rows use. NULL marks a missing value. Booleans
// and integers print as whole numbers, and currency goes through currencyText with four decimals.
// Reals use %.15g, so trailing zeros drop and 0.3 prints as "0.3". Dates and text are already
// text, and binary shows only its byte count.
std::string shown(const AccessValue& value)
{
    switch (value.kind) {
    case Kind::Null:
        return "NULL";
    case Kind::Boolean:
    case Kind::Integer:
        return std::to_string(value.number);
    case Kind::Currency:
        return db::access::currencyText(value.number);
    case Kind::Real: {
        char text[64];
        std::snprintf(text, sizeof text, "%.15g", value.real);
        return text;
    }
    case Kind::DateTime:
    case Kind::Text:
        return value.text;
    case Kind::Binary:
        return std::string("<").append(std::to_string(value.text.size())).append(" bytes>");
    case Kind::Unsupported:
        return "<unsupported>";
    }
    // Reached only for a kind the switch does not list.
    return "?";
}

// Every row of a table, values separated by "|".
std::vector<std::string> readAll(const std::string& file, const std::string& table)
{
    // The file and its reader live only for this call. Empty text therefore shows as nothing
    // between separators, as in "P005|||12", while a missing value shows as NULL.
    const db::access::MdbFile mdb(file);
    db::access::MdbTable reader(mdb, table);
    std::vector<std::string> rows;
    std::vector<AccessValue> row;
    while (reader.next(row)) {
        std::string line;
        for (const AccessValue& value : row) {
            if (!line.empty())
                line += '|';
            line += shown(value);
        }
        rows.push_back(line);
    }
    return rows;
}

// The action runs once. If it throws a db::Error, its message is returned. If it returns normally,
// "(no error)" comes back, which holds none of the expected fragments, so the check fails. Other
// exceptions pass through.
std::string errorOf(void (*action)())
{
    try {
        action();
    } catch (const db::Error& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

// Each table is read to its end. Every row must hold one value per column, and the number of rows
// read must equal rowCount().
TEST(AccessFile, EveryTableOfEveryReadableFixtureReadsInFull)
{
    for (const char* name :
         {"products-v2010.accdb", "jackcess-testV2007.accdb", "jackcess-test2V2003.mdb",
          "jackcess-testV1997.mdb", "mdbreader-currency-V2016.accdb"}) {
        SCOPED_TRACE(name);
        const db::access::MdbFile mdb(fixture(name));
        // ASSERT here ends the whole test, so a fixture without tables is never read further.
        ASSERT_FALSE(mdb.tableNames().empty());
        for (const std::string& table : mdb.tableNames()) {
            SCOPED_TRACE(table);
            db::access::MdbTable reader(mdb, table);
            std::vector<AccessValue> row;
            unsigned rows = 0;
            while (reader.next(row)) {
                ASSERT_EQ(row.size(), reader.columns().size());
                ++rows;
            }
            EXPECT_EQ(rows, reader.rowCount());
        }
    }
}

// The same table in three generations of the format, Jet 3 with its own code page.
TEST(AccessFile, JackcessTableReadsAlikeInEveryVersion)
{
    // Each row has a date with no time part, currency with four decimals and a trailing boolean as
    // 0 or 1.
    const std::vector<std::string> expected = {
        "a|b|0|0|0|0|1981-12-12|0.0000|0",
        "abcdefg|hijklmnop|2|222|333333333|444.555|1974-09-21|3.5000|1",
    };
    for (const char* name : {"jackcess-testV2007.accdb", "jackcess-testV1997.mdb"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readAll(fixture(name), "Table1"), expected);
    }
}

TEST(AccessFile, ProductValuesKeepNullEmptyTextUnicodeAndExactCurrency)
{
    // P004 holds a NULL category, which differs from P005's empty texts. P006 checks the largest
    // int64 currency and the int32 maximum, and P003 checks the smallest currency step.
    const std::vector<std::string> expected = {
        "P001|Laptop|ThinkPad T14|24|1299.9900|5|1",
        "P002|Monitor|27\" 4K Écran – Café ☕|36|349.5000|0|0",
        "P003|Cable|USB-C cable 1m|NULL|0.0001|1200|0",
        "P004|NULL|Refund adjustment|0|-15.2500|NULL|1",
        "P005|||12|NULL|7|0",
        "P006|Server|Big box 日本語|60|922337203685477.5807|2147483647|1",
    };
    EXPECT_EQ(readAll(fixture("products-v2010.accdb"), "tblProducts"), expected);
}

// MDBICONV would make libmdb convert text to another encoding than UTF-8.
TEST(AccessFile, LibmdbsEnvironmentVariablesChangeNothing)
{
    ::setenv("MDBICONV", "ISO-8859-1", 1);
    // The variable is set only around this read, so the read happens while libmdb could see it.
    const auto products = readAll(fixture("products-v2010.accdb"), "tblProducts");
    ::unsetenv("MDBICONV");
    ASSERT_EQ(products.size(), 6u);
    EXPECT_EQ(products[1], "P002|Monitor|27\" 4K Écran – Café ☕|36|349.5000|0|0");
}

TEST(AccessFile, MemoAndDatesOfOtherTypesAreDecodedByHand)
{
    const auto rows = readAll(fixture("products-v2010.accdb"), "tblProductsOtherTypes");
    ASSERT_EQ(rows.size(), 2u);
    // The fifth value has no four-decimal form, so it is not decoded as currency. Warranty here is
    // text.
    EXPECT_EQ(rows[0], "1|Laptop|ThinkPad|2 years|1299.99|5|2024-11-29");
    // libmdb 1.0 shows this date, a quarter day into the day before day zero, as "01/00/00".
    EXPECT_EQ(rows[1], "2|NULL|Old stock|NULL|0.3|-1|1899-12-29 06:00:00");

    const auto project = readAll(fixture("jackcess-test2V2003.mdb"), "MSP_PROJECTS");
    ASSERT_FALSE(project.empty());
    // Only a memo fragment and a lone "£" field are searched for, since the row has many other
    // columns.
    EXPECT_NE(project[0].find("|Jon Iles this is a a vawesrasoih"), std::string::npos);
    EXPECT_NE(project[0].find("|£|"), std::string::npos);
}

// libmdb cuts memo text at its bind size; the reader must make room for each value.
TEST(AccessFile, MemoTextIsNotCutAtLibmdbsBindSize)
{
    const db::access::MdbFile mdb(fixture("jackcess-test2V2003.mdb"));
    // The bind size shrinks to 32 bytes before the reader is built. A reader relying on it would
    // cut the 348-byte memo, and the last 20 characters show that the tail arrived.
    mdb_set_bind_size(mdb.handle(), 32);
    db::access::MdbTable reader(mdb, "MSP_PROJECTS");
    std::vector<AccessValue> row;
    ASSERT_TRUE(reader.next(row));
    EXPECT_EQ(row[2].text.size(), 348u);
    EXPECT_EQ(row[2].text.substr(row[2].text.size() - 20), "lkfslkd jflksjadf as");
}

TEST(AccessFile, DatesAroundAccessDayZero)
{
    // For -1.25, the whole part -1 is 1899-12-29 and 0.25 of a day adds 6 hours. For
    // 2958465.999988426, the fraction times 86400 is about 86398.999, which rounds to 23:59:59.
    // For 1.9999999 it is about 86399.99, which reaches 1900-01-01 00:00 and prints as a bare
    // date.
    const std::pair<double, const char*> cases[] = {
        {0.0, "1899-12-30"},
        {1.5, "1899-12-31 12:00:00"},
        // Before day zero the whole part counts back, the fraction still forwards.
        {-1.25, "1899-12-29 06:00:00"},
        {-36522.0, "1800-01-01"},
        {-657434.0, "0100-01-01"},
        {2958465.999988426, "9999-12-31 23:59:59"},
        {45625.0, "2024-11-29"},
        {1.9999999, "1900-01-01"}, // rounds up to the next midnight
    };
    for (const auto& [days, text] : cases)
        EXPECT_EQ(db::access::accessDateText(days), text) << days;
}

TEST(AccessFile, CurrencyTextIsExact)
{
    // The argument counts ten-thousandths, so 1 gives 0.0001 and -152500 gives -15.2500. The int64
    // minimum's magnitude is one more than the int64 maximum.
    EXPECT_EQ(db::access::currencyText(0), "0.0000");
    EXPECT_EQ(db::access::currencyText(1), "0.0001");
    EXPECT_EQ(db::access::currencyText(-152500), "-15.2500");
    EXPECT_EQ(db::access::currencyText(std::numeric_limits<std::int64_t>::min()),
              "-922337203685477.5808");
}

TEST(AccessFile, UnreadableFilesAreRefusedWithWhatToDo)
{
    // The lambdas capture nothing, so they convert to this plain function pointer. Each expected
    // text is a fragment of the message.
    struct Case {
        void (*open)();
        const char* expected;
    };
    const Case cases[] = {
        {[] { db::access::MdbFile(fixture("mdbreader-encrypted-agile.accdb")); },
         "is encrypted or protected by a password, so it cannot be read. Open it in Microsoft "
         "Access with its password, remove the password"},
        {[] { db::access::MdbFile(fixture("mdbreader-password-V2010.accdb")); },
         "is encrypted or protected by a password"},
        {[] { db::access::openAccessCopy(fixture("jackcess-testV2007.accdb")); },
         "has no table \"tblProducts\" (its tables are \"Table1\", \"Table2\", \"Table3\", "
         "\"Table4\"). Open it in Microsoft Access and give the table of products that name"},
        {[] {
             // The file opens; building the ProductReader on this table is what must throw.
             const db::access::MdbFile mdb(fixture("products-v2010.accdb"));
             db::access::ProductReader reader(mdb, "tblProductsOtherTypes");
         },
         "The column \"warranty\" of the table \"tblProductsOtherTypes\" is of the type Short "
         "Text, which cannot be converted to the program's warranty column. Change its type in "
         "Microsoft Access to Number (Byte, Integer or Long Integer) and try again"},
    };
    // The streamed errorOf runs only when the check fails, so then the action runs a second time
    // to print its message.
    for (const Case& c : cases)
        EXPECT_NE(errorOf(c.open).find(c.expected), std::string::npos) << errorOf(c.open);
}
