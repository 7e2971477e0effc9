#pragma once

#include "DataModule.h"
#include "ModalDriver.h"
#include "Unit1.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// The program as start-up builds it, on a data file beside the test executable.
class App : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the program and waits for its first activation; `rows` are the
    // INSERTs of its data file, nullptr for no file.
    void start(const char* rows);
    // Chooses a menu item by its caption.
    void choose(const char* caption);
    // The grid as the user sees it: a title line, then one line per row, cells split by "|".
    std::string grid() const;
    std::string table(const char* sql = "SELECT * FROM tblProducts") const;

    std::string dataFile;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TDM> dm;
};

namespace ui {
class TDBGrid;
}

// The accessible text of the row header a screen reader reads for a row.
QString rowHeaderText(ui::TDBGrid* grid, int row);
