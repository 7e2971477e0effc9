/*
 * Checks how error text is finished with a full stop and how the window title is taken from the
 * executable path. It also checks that guarded turns a thrown exception into an error box.
 */
#include "ErrorDisplay.h"
#include "ApplicationTitle.h"
#include "ModalDriver.h"

#include <QMessageBox>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

TEST(ErrorDisplay, AddsAFullStopOnlyAfterCharactersThatSortAboveIt)
{
    // A full stop is added only when the last character's code is above '.'. Letters, including ß,
    // and ':' get one, while '!', ')', ',', space, '-' and '"' do not, and empty text stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"No such table", "No such table."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"(x)", "(x)"},
        {"a,", "a,"},
        {"trailing ", "trailing "},
        {"dash-", "dash-"},
        {"colon:", "colon:."},
        {"\"quoted\"", "\"quoted\""},
        {"Größe", "Größe."},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(ui::errorBoxText(QString::fromUtf8(message)), QString::fromUtf8(shown))
            << message;
}

TEST(ErrorDisplay, TitleComesFromTheExecutableName)
{
    EXPECT_EQ(ui::titleFromExecutablePath("/opt/x/computerdb"), "computerdb");
    // Only the file name counts, and it is cut at its first dot, so a dot in a folder name is
    // ignored. Its first letter is kept as it is and the rest is lowered.
    EXPECT_EQ(ui::titleFromExecutablePath("/opt/x/ComputerDB.bin.old"), "Computerdb");
    EXPECT_EQ(ui::titleFromExecutablePath("/a.b/Project1"), "Project1");
}

TEST(ErrorDisplay, GuardShowsTheErrorBoxAndSwallowsTheException)
{
    testgui::Seen seen;
    testgui::whenModal(testgui::record(seen, testgui::pressKey(Qt::Key_Return)));
    EXPECT_NO_THROW(ui::guarded([] { throw std::runtime_error("Something failed"); }));
    EXPECT_EQ(seen.text, "Something failed.");
    EXPECT_EQ(seen.title, ui::applicationTitle());
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
}

} // namespace
