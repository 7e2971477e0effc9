/*
 * Checks that a grid post never overwrites a row another program changed after the listing was
 * read, and never refuses one it did not change. Each Case builds a fresh file with its rows,
 * opens and fully fetches the listing, and may run otherSql from outside. The expected table comes
 * from sameEditSql applied to a copy, or for a conflict is the table as it stands. Then the first
 * row is edited and posted. A conflict must be refused with the table writer's not-found or
 * ambiguous message. The second test repeats the idea with two sessions on one file.
 */
#include "Commands.h"
#include "DbError.h"
#include "TableWriter.h"
#include "TestData.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>

namespace {

// One edit of a grid row whose original values are awkward to match, with or
// without another program changing the row between the listing and the post.
struct Case {
    // Names the case in the trace.
    const char* name;
    // The VALUES list inserted into the fresh table.
    const char* rows;
    // The listing shown in the grid and the edit of its first row.
    const char* listing;
    // Index of the edited column within the listing, not the table.
    int column;
    const char* newValue;
    // The same edit as SQL, to say what the table must hold after a saved post.
    const char* sameEditSql;
    // What the other program does meanwhile; empty for nothing.
    const char* otherSql;
    // Whether the post must be refused. Conflicting cases leave sameEditSql empty, so the expected
    // table is the one after otherSql only.
    bool conflict;
};

// Each pair sets an original that is hard to match beside a change the post must notice.
// printf('%.*c', 100000, 'x') gives 100000 x's. In "unshown column changed meanwhile" the expected
// table holds both stock 42 and price 3.
const Case Cases[] = {
    {"null original", "('N1','X','plain',NULL,1.5,1,0)",
     "SELECT item, warranty FROM tblProducts WHERE code = 'N1'", 0, "changed",
     "UPDATE tblProducts SET item = 'changed' WHERE code = 'N1'", "", false},
    {"null changed meanwhile", "('N1','X','plain',NULL,1.5,1,0)",
     "SELECT item, warranty FROM tblProducts WHERE code = 'N1'", 0, "changed", "",
     "UPDATE tblProducts SET warranty = 0 WHERE code = 'N1'", true},
    {"inexact real", "('R1','X','real',1,123.4567,1,0)",
     "SELECT item, price FROM tblProducts WHERE code = 'R1'", 0, "changed",
     "UPDATE tblProducts SET item = 'changed' WHERE code = 'R1'", "", false},
    {"real changed in the last digit", "('R1','X','real',1,123.4567,1,0)",
     "SELECT item, price FROM tblProducts WHERE code = 'R1'", 0, "changed", "",
     "UPDATE tblProducts SET price = 123.4568 WHERE code = 'R1'", true},
    {"long text", "('L1','X',printf('%.*c', 100000, 'x'),1,2,1,0)",
     "SELECT item, price FROM tblProducts WHERE code = 'L1'", 1, "3",
     "UPDATE tblProducts SET price = 3 WHERE code = 'L1'", "", false},
    {"long text changed at its end", "('L1','X',printf('%.*c', 100000, 'x'),1,2,1,0)",
     "SELECT item, price FROM tblProducts WHERE code = 'L1'", 1, "3", "",
     "UPDATE tblProducts SET item = substr(item, 1, 99999) || 'y' WHERE code = 'L1'", true},
    {"unicode", "('U1','X','Café ☕ 𝄞',1,2,1,0)",
     "SELECT item, price FROM tblProducts WHERE code = 'U1'", 1, "3",
     "UPDATE tblProducts SET price = 3 WHERE code = 'U1'", "", false},
    {"unicode normalised differently", "('U1','X','Café',1,2,1,0)",
     "SELECT item, price FROM tblProducts WHERE code = 'U1'", 1, "3", "",
     "UPDATE tblProducts SET item = 'Cafe' || char(0x301) WHERE code = 'U1'", true},
    {"letter case changed", "('U1','X','Café',1,2,1,0)",
     "SELECT item, price FROM tblProducts WHERE code = 'U1'", 1, "3", "",
     "UPDATE tblProducts SET item = 'CAFé' WHERE code = 'U1'", true},
    {"trailing space added", "('S1','X','abc',1,2,1,0)",
     "SELECT item, price FROM tblProducts WHERE code = 'S1'", 1, "3", "",
     "UPDATE tblProducts SET item = 'abc ' WHERE code = 'S1'", true},
    {"empty text became null", "('E1','X','',1,2,1,0)",
     "SELECT item, price FROM tblProducts WHERE code = 'E1'", 1, "3", "",
     "UPDATE tblProducts SET item = NULL WHERE code = 'E1'", true},
    {"deleted meanwhile", "('D1','X','gone',1,2,1,0)",
     "SELECT item, price FROM tblProducts WHERE code = 'D1'", 1, "3", "",
     "DELETE FROM tblProducts WHERE code = 'D1'", true},
    {"unshown column changed meanwhile", "('H1','X','kept',1,2,1,0)",
     "SELECT item, price FROM tblProducts WHERE code = 'H1'", 1, "3",
     "UPDATE tblProducts SET price = 3 WHERE code = 'H1'",
     "UPDATE tblProducts SET stock = 42 WHERE code = 'H1'", false},
    // Alike in every shown column, told apart by the key each row brings along.
    {"duplicate rows", "('T1','X','twin',1,2,1,0), ('T2','X','twin',1,2,1,0)",
     "SELECT item, price FROM tblProducts WHERE item = 'twin'", 1, "3",
     "UPDATE tblProducts SET price = 3 WHERE code = 'T1'", "", false},
    {"duplicate rows, the edited one deleted meanwhile",
     "('T1','X','twin',1,2,1,0), ('T2','X','twin',1,2,1,0)",
     "SELECT item, price FROM tblProducts WHERE item = 'twin'", 1, "3", "",
     "DELETE FROM tblProducts WHERE code = 'T1'", true},
};

class LostUpdates : public ::testing::Test {
protected:
    testdata::TempDir dir{"computerdb-lost"};
    std::string path = dir.file("computerdb.accdb");
};

TEST_F(LostUpdates, EveryConflictingPostIsRefusedAndNoOtherIs)
{
    int posts = 0;
    int refused = 0;
    int silentOverwrites = 0;
    int falseConflicts = 0;
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        faults::removeDataFile(path);
        // Removed first, so the file holds only this case's rows.
        testdata::makeDataFile(path, std::string("INSERT INTO tblProducts VALUES ") + c.rows);
        faults::Session session(path);
        session.query.setSQL(c.listing);
        session.query.Open();
        db::RowSet& rows = *session.query.rowSet();
        // Fully fetched before otherSql runs, so the grid holds the original values.
        rows.fetchAll();
        // An empty C string means no other program acts.
        if (*c.otherSql)
            testdata::runSql(path, c.otherSql);
        std::string expected = faults::tableState(path);
        // The copy is taken after otherSql, so the expected table carries both that change and the
        // edit.
        if (*c.sameEditSql) {
            const std::string copy = dir.file("expected.accdb");
            faults::writeFile(copy, faults::readFile(path));
            testdata::runSql(copy, c.sameEditSql);
            expected = faults::tableState(copy);
            faults::removeDataFile(copy);
        }
        rows.Edit(0);
        rows.setField(c.column, std::string(c.newValue));
        ++posts;
        std::string message;
        try {
            rows.Post();
        } catch (const db::Error& e) {
            message = e.what();
            // A refused post leaves the edit pending; Cancel drops it.
            rows.Cancel();
        }
        if (c.conflict) {
            if (message.empty()) {
                ++silentOverwrites;
                ADD_FAILURE() << "a conflicting post was saved";
            } else {
                ++refused;
                // Must equal one of the two messages exactly.
                EXPECT_TRUE(message == db::TableWriter::NotFoundMessage ||
                            message == db::TableWriter::AmbiguousMessage)
                    << message;
            }
        } else if (!message.empty()) {
            ++falseConflicts;
            ADD_FAILURE() << "refused without a conflict: " << message;
        }
        // For a conflict this is the table after otherSql alone, proving the refused post wrote
        // nothing.
        EXPECT_EQ(faults::tableState(path), expected);
    }
    std::cout << "lost updates: " << posts << " posts over " << std::size(Cases)
              << " tricky originals, " << refused << " conflicts refused, " << silentOverwrites
              << " silent overwrites, " << falseConflicts << " false conflicts" << std::endl;
}

// Two copies of the program edit the same row: the second post must not overwrite the first.
TEST_F(LostUpdates, SecondProgramsPostOfTheSameRowIsRefused)
{
    testdata::makeDataFile(path, testdata::SmallRows);
    faults::Session first(path);
    faults::Session second(path);
    // Both sessions open and enter edit before either posts, so both hold the same original price.
    for (faults::Session* s : {&first, &second}) {
        s->query.setSQL("SELECT item, price FROM tblProducts WHERE code = 'C1'");
        s->query.Open();
        s->query.rowSet()->Edit(0);
    }
    first.query.rowSet()->setField(1, std::string("20"));
    first.query.rowSet()->Post();
    second.query.rowSet()->setField(1, std::string("30"));
    // Second's original price no longer matches the row, so the post must throw.
    EXPECT_THROW(second.query.rowSet()->Post(), db::Error);
    // "20.0" because the price is read back as a REAL.
    EXPECT_EQ(testdata::queryRows(path, "SELECT price FROM tblProducts WHERE code = 'C1'"),
              "20.0\n");
    // The row as the first program left it, edited again, is no conflict.
    first.query.rowSet()->Edit(0);
    first.query.rowSet()->setField(1, std::string("21"));
    EXPECT_NO_THROW(first.query.rowSet()->Post());
}

} // namespace
