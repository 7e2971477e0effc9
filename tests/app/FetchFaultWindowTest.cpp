#include "AppFixture.h"
#include "DataSetModel.h"
#include "ErrorBoxCounter.h"
#include "FaultVfs.h"
#include "RowSet.h"
#include "TDBGrid.h"
#include "TestData.h"

#include <QTest>

namespace {

using faults::FaultVfs;
using faults::IoCall;

class FetchFaultWindow : public App {
protected:
    faults::FaultVfsScope vfs;

    bool fetching() const
    {
        const db::RowSet* rows = form->DBGrid1->dataModel()->rowSet();
        return rows && !rows->fetchedAll();
    }
};

// Command 1 on a listing larger than the first fetch, a read failed early (in
// Open) or late (in the background): one error box that says the listing is
// incomplete, with no second one opened inside it; the rows read stay, each
// once; nothing fetches afterwards, and a post saves without fetching again.
TEST_F(FetchFaultWindow, AReadErrorEndsTheListingWithOneErrorBoxAndKeepsTheRowsRead)
{
    start(testdata::ManyRows);
    choose("1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fetching(); }, 20000));
    FaultVfs::resetCounts();
    choose("1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fetching(); }, 20000));
    const int reads = FaultVfs::calls(IoCall::Read);
    const std::string all = grid();
    ASSERT_GT(reads, 100);

    for (const int n : {2, reads / 2}) {
        SCOPED_TRACE("read #" + std::to_string(n));
        ErrorBoxCounter boxes;
        FaultVfs::arm({IoCall::Read, n, false, 0});
        choose("1");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fetching() && boxes.count() > 0; }, 20000));
        QTest::qWait(500);
        FaultVfs::disarm();
        ASSERT_TRUE(FaultVfs::hit());
        ASSERT_EQ(boxes.count(), 1) << boxes.texts.join(QStringLiteral("\n---\n")).toStdString();
        const std::string shown = grid();
        const int rows = form->DBGrid1->model()->rowCount();
        EXPECT_LT(rows, testdata::ManyRowsCount);
        if (rows == 0)
            continue; // the open itself failed: the query is closed
        EXPECT_EQ(all.compare(0, shown.size(), shown), 0) << "rows shown twice or out of place";
        EXPECT_TRUE(boxes.texts.front().startsWith(
            QStringLiteral("The listing is incomplete: only its first %1 rows").arg(rows)))
            << boxes.texts.front().toStdString();
        if (n == 2)
            continue;
        EXPECT_GT(rows, 50) << "the failure was meant for the background fetch";

        QAbstractItemModel* model = form->DBGrid1->model();
        ASSERT_TRUE(model->setData(model->index(0, 1), QStringLiteral("1.25"), Qt::EditRole));
        form->DBGrid1->postPending();
        QTest::qWait(100);
        EXPECT_EQ(model->rowCount(), rows);
        EXPECT_EQ(boxes.count(), 1);
        EXPECT_EQ(table("SELECT count(*) FROM tblProducts WHERE price = 1.25"), "1\n");
    }
}

} // namespace
