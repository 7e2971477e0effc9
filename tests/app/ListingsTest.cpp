/*
 * Checks that each numbered listing command fills the grid with the expected rows of the small
 * fixture, and that running a command again reads the table as it stands at that moment.
 */
#include "AppFixture.h"
#include "TestData.h"

namespace {

// Pairs a menu command with the grid text expected after it: a header line of column names, then
// one line per row, with fields joined by '|'.
struct Listing {
    const char* command;
    const char* shown;
};

// The expected rows are written out by hand from the small fixture.
const Listing FixedListings[] = {
    {"1", "item|price\nHDMI cable|12.50\nUSB cable|8.00\nSleeve|40.00\n"},
    {"2", "item|price\nPower bank|250.00\nWindows tablet|1999.99\n"},
    {"3", "item\nHDMI cable\nUSB cable\n"},
    {"4", "item\nUSB cable\nPower bank\n"},
    {"5", "item\nHDMI cable\nUSB cable\nLaptop bag\nSleeve\nPower bank\n"},
    {"10", "category|count(*)\nBAG|2\nBAT|1\nCab|2\nPRI|1\nTAB|1\n"},
    {"11", "category|Average\nPRI|2500.00\nTAB|1999.99\n"},
    {"12",
     "category|Most expensive item|Least expensive item\nBAG|150.00|40.00\nBAT|250.00|250.00\n"
     "Cab|12.50|8.00\nPRI|2500.00|2500.00\nTAB|1999.99|1999.99\n"},
};

TEST_F(App, FixedListingsShowTheirRows)
{
    start(testdata::SmallRows);
    for (const Listing& listing : FixedListings) {
        choose(listing.command);
        EXPECT_EQ(grid(), listing.shown) << "command " << listing.command;
    }
}

TEST_F(App, ListingsShowTheTablesCurrentContents)
{
    start(testdata::SmallRows);
    choose("4");
    testdata::runSql(dataFile, "UPDATE tblProducts SET warranty = 0 WHERE code = 'C2'");
    // Running command 4 a second time, after the file was changed behind the program, shows that
    // the listing is read again rather than kept from the first run.
    choose("4");
    EXPECT_EQ(grid(), "item\nPower bank\n"); // warranty 0 is not empty
    // Once every price is 100, command 11 is left with only its header line, and so is command 1.
    testdata::runSql(dataFile, "UPDATE tblProducts SET price = 100");
    choose("11");
    EXPECT_EQ(grid(), "category|Average\n"); // no category is above the overall average
    choose("1");
    EXPECT_EQ(grid(), "item|price\n");
}

} // namespace
