/*
 * Runs the whole program for the app tests on a data file beside the test executable. SetUp
 * deletes any leftover file. start may build the file from INSERTs, then creates the form and data
 * module, attaches them and shows the form. The other helpers drive the menu and read the grid or
 * the database as text. TearDown releases the data module, then the form, and deletes the file.
 */
#include "AppFixture.h"

#include "DataSetModel.h"
#include "TDBGrid.h"
#include "TestData.h"

#include <QAccessible>
#include <QAction>
#include <QCoreApplication>
#include <QMenuBar>
#include <QTest>
#include <filesystem>

void App::SetUp()
{
    dataFile = QCoreApplication::applicationDirPath().toStdString() + "/computerdb.accdb";
    std::filesystem::remove(dataFile);
}

void App::TearDown()
{
    dm.reset();
    form.reset();
    std::filesystem::remove(dataFile);
}

void App::start(const char* rows)
{
    if (rows)
        testdata::makeDataFile(dataFile, rows);
    form = std::make_unique<TForm1>();
    dm = std::make_unique<TDM>();
    form->attach(*dm);
    form->show();
    // The first activation connects, as in the program; without a file it shows an error.
    if (rows) {
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        // The test waits until the data module reports a connection, so queries right after start
        // see a connected program.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dm->ADOConnection1.Connected(); }));
    } else
        QTest::qWait(200);
}

void App::choose(const char* caption)
{
    for (QAction* action : form->MainMenu1->actions()) {
        // The first action whose text equals the caption exactly is triggered. ADD_FAILURE lets
        // the test go on if none matches.
        if (action->text() == QLatin1String(caption)) {
            action->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no menu item " << caption;
}

std::string App::grid() const
{
    const QAbstractItemModel* model = form->DBGrid1->model();
    std::string text;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (c)
            text += '|';
        text += model->headerData(c, Qt::Horizontal).toString().toStdString();
    }
    text += "\n";
    // fetchAll runs before rows are counted, so rowCount covers all rows rather than only those
    // fetched so far.
    form->DBGrid1->dataModel()->fetchAll();
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < model->columnCount(); ++c) {
            if (c)
                text += '|';
            text += model->index(r, c).data().toString().toStdString();
        }
        text += "\n";
    }
    return text;
}

std::string App::table(const char* sql) const
{
    return testdata::queryRows(dataFile, sql);
}

QString rowHeaderText(ui::TDBGrid* grid, int row)
{
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
    // Children run row by row, counting a header row and a row-header column. Row r's header is
    // therefore child (r+1)*columns: with 3 data columns, row 0's header is child 4.
    const int columns = grid->model()->columnCount() + 1; // and the row headers
    QAccessibleInterface* header = table->child((row + 1) * columns);
    if (!header || header->role() != QAccessible::RowHeader)
        return {};
    return header->text(QAccessible::Name);
}
