// Runs one contender once to warm up and once more inside cdb_measured(), the
// only function callgrind.sh counts instructions in.

#include "CommandStatements.h"
#include "ProductData.h"
#include "Workloads.h"

#include "RowSet.h"
#include "SlabPool.h"
#include "TADOQuery.h"

#include <QCoreApplication>
#include <QSqlQueryModel>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Set by main to the contender's work before cdb_measured() runs. It is a global so that
// cdb_measured() takes no arguments and is the same function whatever is measured.
std::function<void()> g_work;

} // namespace

// extern "C" keeps the symbol's name unmangled, and noinline keeps it a function of its own, so
// its instructions can be picked out by that name.
extern "C" __attribute__((noinline)) void cdb_measured()
{
    g_work();
}

int main(int argc, char** argv)
{
    using namespace bench;
    // The prepare mode only makes sure the small data file exists, generating it when missing, and
    // prints its path. It starts no Qt application.
    if (argc == 2 && std::strcmp(argv[1], "prepare") == 0) {
        std::printf("%s\n", ProductData::file(ProductData::SmallRows).c_str());
        return 0;
    }
    if (argc != 3) {
        std::fprintf(
            stderr,
            "usage: %s prepare | <raw|ours|qt>-<first|full>, ours-full-cold or <raw|ours>-cmd13 "
            "<listing 0-3>\n",
            argv[0]);
        return 2;
    }
    QCoreApplication application(argc, argv);
    const std::string contender = argv[1];
    // std::stoi throws on a listing that is not a number, and Listings.at throws on an index past
    // the end, so a bad argument ends the run with an exception.
    const Listing& listing = Listings.at(static_cast<size_t>(std::stoi(argv[2])));
    const bool changes = contender.find("-cmd13") != std::string::npos;
    // Command "13" changes rows: it runs on a copy, never on the cached file.
    const std::string path = changes ? ProductData::scratchCopy(ProductData::SmallRows)
                                     : ProductData::file(ProductData::SmallRows);
    const bool full = contender.find("-full") != std::string::npos;
    const size_t first = 50;

    // All three connections are opened whatever the contender, so the setup before the measured
    // call is the same for each.
    RawConnection raw(path);
    OurConnection ours(path);
    QtConnection qt(path);
    std::unique_ptr<QSqlQueryModel> model;
    std::function<void()> warm;
    if (contender == "raw-cmd13") {
        g_work = [&] {
            rawExec(raw.handle(), "UPDATE tblProducts SET price = price*1.05 WHERE category = ?",
                    "BAG");
        };
        warm = g_work;
    } else if (contender == "ours-cmd13") {
        g_work = [&] {
            db::TADOQuery& query = *ours.query;
            query.Close();
            query.setSQL(commands::N13);
            query.ParamByName("CAT").setValue("BAG");
            query.ExecSQL();
        };
        warm = g_work;
    } else if (contender.rfind("raw-", 0) == 0) {
        // SIZE_MAX as the limit reads every row; otherwise only the first 50 are read.
        g_work = [&] { rawRead(raw.handle(), listing, full ? SIZE_MAX : first); };
        warm = g_work;
    } else if (contender.rfind("ours-", 0) == 0) {
        g_work = [&] {
            ourOpen(*ours.query, listing);
            if (full)
                ours.query->rowSet()->fetchAll();
        };
        // The warm-up leaves its result to be freed, so the measured run gets recycled memory.
        warm = [&] {
            g_work();
            ours.query->Close();
            if (contender == "ours-full-cold")
                db::SlabPool::trim();
        };
    } else if (contender.rfind("qt-", 0) == 0) {
        g_work = [&] {
            model = qt.open(listing);
            if (full)
                qtFetchAll(*model);
        };
        warm = [&] {
            g_work();
            model.reset();
        };
    } else {
        std::fprintf(stderr, "unknown contender %s\n", contender.c_str());
        return 2;
    }
    // The warm-up runs first so that first-time costs fall outside the count. For the cmd13
    // contenders, this means the update runs twice on the copy.
    warm();
    cdb_measured();
    // The Qt model is released only after the measured call, so its teardown is not counted.
    model.reset();
    return 0;
}
