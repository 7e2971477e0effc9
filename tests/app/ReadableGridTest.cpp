#include "AppFixture.h"
#include "CellDelegate.h"
#include "DataSetModel.h"
#include "TADOQuery.h"
#include "TDBGrid.h"
#include "TestData.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <string>

namespace {

// Products with names of every length; the longest sits beyond the first fetch.
std::string manyRows(int count, const std::string& lateName)
{
    std::string sql = "INSERT INTO tblProducts (code, category, item, warranty, price, stock, "
                      "sale) VALUES ('A0', 'Cab', 'Wireless ergonomic keyboard with pad', 1, 45, "
                      "1, 0)";
    for (int i = 1; i < count; ++i) {
        const std::string name = i == count - 1 ? lateName : "Item " + std::to_string(i);
        sql += ", ('A" + std::to_string(i) + "', 'Cab', '" + name + "', NULL, " +
               std::to_string(i % 90) + ", 1, 0)";
    }
    return sql + ";";
}

QStyleOptionViewItem optionFor(ui::TDBGrid* grid, const QModelIndex& index)
{
    QStyleOptionViewItem option;
    option.initFrom(grid->viewport());
    option.widget = grid;
    option.rect = grid->visualRect(index);
    option.font = grid->font();
    option.fontMetrics = grid->fontMetrics();
    return option;
}

bool cut(ui::TDBGrid* grid, int row, int column)
{
    auto* delegate = static_cast<ui::CellDelegate*>(grid->itemDelegate());
    const QModelIndex index = grid->model()->index(row, column);
    return delegate->textIsCut(optionFor(grid, index), index);
}

TEST_F(App, ColumnsOpenFittedToTheRowsReadSoFarAndNeverWiderThanTheGrid)
{
    const std::string late(300, 'W');
    start(manyRows(3000, late).c_str());
    choose("1");
    ui::TDBGrid* grid = form->DBGrid1;
    // The first fetch is far from all rows: the late long name was not measured.
    ASSERT_LT(grid->model()->rowCount(), 3000);
    EXPECT_FALSE(cut(grid, 0, 0)) << "the longest name read so far shows whole";
    const int room = grid->width() - 2 * grid->frameWidth();
    EXPECT_LE(grid->columnWidth(0) + grid->columnWidth(1), room);
    EXPECT_LT(grid->columnWidth(0), room) << "not widened by rows not yet read";

    // A name wider than the grid: its column takes the grid's width at most,
    // and the cell says what it holds in a tooltip.
    choose("14"); // closes the listing, which holds the file's read lock
    testdata::runSql(dataFile, "UPDATE tblProducts SET item = '" + late + "' WHERE code = 'A0'");
    choose("1");
    EXPECT_LE(grid->columnWidth(0), room);
    EXPECT_GT(grid->columnWidth(0), room / 2);
    EXPECT_TRUE(cut(grid, 0, 0));
    EXPECT_FALSE(cut(grid, 0, 1));
}

TEST_F(App, CutTitlesAndCellsShowWholeInATooltip)
{
    start(testdata::SmallRows);
    choose("12");
    ui::TDBGrid* grid = form->DBGrid1;
    QHeaderView* header = grid->horizontalHeader();
    for (int c = 0; c < 3; ++c)
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << "title " << c << " fits";
    EXPECT_EQ(grid->model()->headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(),
              "Most expensive item");

    choose("1");
    grid->setColumnWidth(0, 20);
    EXPECT_TRUE(cut(grid, 0, 0));
    const QModelIndex cell = grid->model()->index(0, 0);
    QHelpEvent help(QEvent::ToolTip, grid->visualRect(cell).center(),
                    grid->viewport()->mapToGlobal(grid->visualRect(cell).center()));
    QApplication::sendEvent(grid->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), cell.data().toString());

    // A cell that shows whole has no tooltip.
    const QModelIndex price = grid->model()->index(0, 1);
    QHelpEvent fits(QEvent::ToolTip, grid->visualRect(price).center(),
                    grid->viewport()->mapToGlobal(grid->visualRect(price).center()));
    QApplication::sendEvent(grid->viewport(), &fits);
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::text().isEmpty(); }, 2000));
}

TEST_F(App, NullsAndPendingEntriesLineUpAndReadLikeTheirColumn)
{
    // AAA's prices are null: the first row of the computed columns holds no number.
    start((std::string(testdata::SmallRows) +
           "INSERT INTO tblProducts (code, category, item, warranty, price, stock, sale) VALUES "
           "('Z1', 'AAA', 'Unpriced', NULL, NULL, 0, 0);")
              .c_str());
    choose("12");
    const QAbstractItemModel* model = form->DBGrid1->model();
    const auto alignment = [&](int row, int column) {
        return model->index(row, column).data(Qt::TextAlignmentRole).toInt() &
               Qt::AlignHorizontal_Mask;
    };
    ASSERT_TRUE(model->index(0, 1).data(ui::NullRole).toBool());
    EXPECT_EQ(model->index(0, 1).data().toString(), "(null)");
    EXPECT_EQ(alignment(0, 1), Qt::AlignRight) << "a null in a column of numbers";
    EXPECT_EQ(alignment(1, 1), Qt::AlignRight);
    EXPECT_EQ(alignment(0, 0), Qt::AlignLeft);

    // A price typed but not yet posted looks like the prices around it.
    choose("1");
    ui::TDBGrid* grid = form->DBGrid1;
    grid->setFocus();
    grid->setCurrentIndex(model->index(0, 1));
    // Keys go where the focus is: the first opens the cell's editor.
    for (const QChar c : QStringLiteral("7.5"))
        testgui::typeText(QApplication::focusWidget(), QString(c));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    ASSERT_TRUE(grid->dataModel()->hasPendingChange());
    EXPECT_EQ(model->index(0, 1).data().toString(), "7.50");
    EXPECT_EQ(alignment(0, 1), Qt::AlignRight);
    QTest::keyClick(grid, Qt::Key_Escape);
}

TEST_F(App, ScreenReadersHearWhatTheGridAndEachMenuItemAreAbout)
{
    start(manyRows(3000, "Last").c_str());
    ui::TDBGrid* grid = form->DBGrid1;
    QAccessibleInterface* gridFace = QAccessible::queryAccessibleInterface(grid);
    ASSERT_NE(gridFace, nullptr);
    EXPECT_EQ(gridFace->role(), QAccessible::Table);
    EXPECT_EQ(gridFace->text(QAccessible::Name), "Listing");
    EXPECT_EQ(gridFace->text(QAccessible::Description), "No listing open");

    choose("1");
    EXPECT_TRUE(gridFace->text(QAccessible::Description).startsWith("Items priced under 100: "))
        << gridFace->text(QAccessible::Description).toStdString();
    EXPECT_TRUE(gridFace->text(QAccessible::Description).endsWith("so far, more arriving"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return gridFace->text(QAccessible::Description) == "Items priced under 100: 3000 rows";
        },
        20000))
        << gridFace->text(QAccessible::Description).toStdString();

    choose("14");
    EXPECT_EQ(gridFace->text(QAccessible::Description), "No listing open");

    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(form->MainMenu1);
    ASSERT_EQ(bar->childCount(), 16);
    const QAccessibleInterface* first = bar->child(0);
    EXPECT_EQ(first->role(), QAccessible::MenuItem);
    EXPECT_EQ(first->text(QAccessible::Name), "1");
    EXPECT_EQ(first->text(QAccessible::Description), "Items priced under 100");
    for (int i = 0; i < bar->childCount(); ++i) {
        QAccessibleInterface* item = bar->child(i);
        EXPECT_EQ(item->role(), QAccessible::MenuItem) << i;
        EXPECT_EQ(item->text(QAccessible::Name), QString::number(i + 1));
        EXPECT_FALSE(item->text(QAccessible::Description).isEmpty()) << i;
        EXPECT_EQ(item->parent()->object(), form->MainMenu1);
        EXPECT_EQ(bar->indexOfChild(item), i);
    }
    for (int i : {12, 13, 14, 15})
        EXPECT_TRUE(bar->child(i)->text(QAccessible::Description).startsWith("Changes data"));
}

// A result exactly as long as the first read ends with a fetch that finds no
// more rows; the grid must still stop saying that more are coming.
TEST_F(App, ScreenReadersHearThatAResultOfTheFirstReadsLengthIsComplete)
{
    start(manyRows(static_cast<int>(db::TADOQuery::FirstFetch), "Last").c_str());
    QAccessibleInterface* gridFace = QAccessible::queryAccessibleInterface(form->DBGrid1);
    choose("1");
    EXPECT_EQ(gridFace->text(QAccessible::Description),
              "Items priced under 100: 50 rows so far, more arriving");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return gridFace->text(QAccessible::Description) == "Items priced under 100: 50 rows";
        },
        20000))
        << gridFace->text(QAccessible::Description).toStdString();
}

// The count a screen reader hears ends as soon as the last row is in, for the
// first listing after start as for later ones, and whatever came before.
TEST_F(App, ScreenReadersHearACompleteCountForTheFirstListingAndEveryOneAfter)
{
    start(testdata::SmallRows);
    QAccessibleInterface* gridFace = QAccessible::queryAccessibleInterface(form->DBGrid1);
    const auto described = [&] { return gridFace->text(QAccessible::Description); };
    choose("1");
    EXPECT_EQ(described(), "Items priced under 100: 3 rows");
    EXPECT_EQ(rowHeaderText(form->DBGrid1, 2), "Row 3 of 3");
    choose("10");
    EXPECT_EQ(described(), "Number of products in each category: 5 rows");
    testgui::whenModal(testgui::pressKey(Qt::Key_Escape)); // the prompt's default, BAG
    choose("6");
    EXPECT_EQ(described(), "Items of an entered category: 2 rows");
}

// After a complete listing, one still arriving is said to be a count so far
// from its first rows on, not counted as complete because the last one was.
TEST_F(App, ScreenReadersHearThatAListingAfterACompleteOneIsStillArriving)
{
    start(manyRows(3000, "Last").c_str());
    QAccessibleInterface* gridFace = QAccessible::queryAccessibleInterface(form->DBGrid1);
    choose("10");
    ASSERT_EQ(gridFace->text(QAccessible::Description),
              "Number of products in each category: 1 row");
    QString first;
    QObject::connect(form->DBGrid1->model(), &QAbstractItemModel::modelReset, [&] {
        if (first.isEmpty() && form->DBGrid1->dataModel()->hasListing())
            first = gridFace->text(QAccessible::Description);
    });
    choose("1");
    EXPECT_TRUE(first.endsWith("so far, more arriving")) << first.toStdString();
}

// How many pixels of the item's box have the highlight colour.
int highlighted(QMenuBar* bar, QAction* action)
{
    const QImage image = bar->grab().toImage();
    const QRect box = bar->actionGeometry(action).intersected(image.rect());
    const QRgb highlight = bar->palette().color(QPalette::Highlight).rgb();
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            count += image.pixel(x, y) == highlight;
    return count;
}

TEST_F(App, MenuBarIsUsableFromTheKeyboardAndShowsTheCurrentItem)
{
    start(testdata::SmallRows);
    QMenuBar* bar = form->MainMenu1;
    const QList<QAction*> items = bar->actions();
    form->DBGrid1->setFocus();
    EXPECT_EQ(highlighted(bar, items[0]), 0);

    QTest::keyClick(form->DBGrid1, Qt::Key_F10);
    EXPECT_TRUE(bar->hasFocus());
    EXPECT_EQ(bar->activeAction(), items[0]);
    EXPECT_GT(highlighted(bar, items[0]), 0);
    QTest::keyClick(bar, Qt::Key_End);
    EXPECT_EQ(bar->activeAction(), items[15]);
    EXPECT_GT(highlighted(bar, items[15]), 0);
    EXPECT_EQ(highlighted(bar, items[0]), 0);
    QTest::keyClick(bar, Qt::Key_Home);
    EXPECT_EQ(bar->activeAction(), items[0]);
    QTest::keyClick(bar, Qt::Key_Right);
    EXPECT_EQ(bar->activeAction(), items[1]);
    QTest::keyClick(bar, Qt::Key_Escape);
    EXPECT_EQ(bar->activeAction(), nullptr);
    EXPECT_TRUE(form->DBGrid1->hasFocus()) << "Esc gives focus back";

    // Enter runs the item and returns to where the user was.
    QTest::keyClick(form->DBGrid1, Qt::Key_F10);
    QTest::keyClick(bar, Qt::Key_Right);
    QTest::keyClick(bar, Qt::Key_Return);
    EXPECT_EQ(grid(), "item|price\nPower bank|250.00\nWindows tablet|1999.99\n");
    EXPECT_TRUE(form->DBGrid1->hasFocus());

    // Hovering shows the item under the mouse too.
    for (int i : {3, 4})
        QTest::mouseMove(form->windowHandle(),
                         bar->mapTo(form.get(), bar->actionGeometry(items[i]).center()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return highlighted(bar, items[4]) > 0; }, 1000));
}

TEST_F(App, WindowShowsTheProgramsIcon)
{
    start(testdata::SmallRows);
    const QList<QSize> sizes = form->windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));
}

} // namespace
