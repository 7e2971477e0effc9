#include "Unit1.h"

#include "BusyCursor.h"
#include "CommandStatements.h"
#include "DataModule.h"
#include "DbError.h"
#include "ErrorDisplay.h"
#include "InputBox.h"
#include "LockWaitDialog.h"
#include "MenuBar.h"
#include "MessageDialogs.h"
#include "OwnDialogs.h"
#include "TDBGrid.h"
#include "TDataSource.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QIcon>
#include <QMenuBar>
#include <QTimer>

namespace {

struct Command {
    const char* caption;
    void (TForm1::*handler)();
    // What the command does, for screen readers; for a listing, also what the grid then shows.
    const char* description;
};

// The menu bar, left to right; each item runs its handler at once.
constexpr Command Commands[] = {
    {"1", &TForm1::N11Click, "Items priced under 100"},
    {"2", &TForm1::N21Click, "Items priced from 200 to 2000"},
    {"3", &TForm1::N31Click, "Items of category Cab"},
    {"4", &TForm1::N41Click, "Items without a warranty"},
    {"5", &TForm1::N51Click, "Items of categories Cab, BAT and BAG"},
    {"6", &TForm1::N61Click, "Items of an entered category"},
    {"7", &TForm1::N71Click, "Items in an entered price range"},
    {"8", &TForm1::N81Click, "Items whose name contains an entered word"},
    {"9", &TForm1::N91Click, "Items whose name starts with an entered letter"},
    {"10", &TForm1::N101Click, "Number of products in each category"},
    {"11", &TForm1::N111Click, "Categories whose average price is above the overall average"},
    {"12", &TForm1::N121Click, "Highest and lowest price in each category"},
    {"13", &TForm1::N131Click, "Changes data: raises by 5 % the prices of an entered category"},
    {"14", &TForm1::N141Click, "Changes data: sets a warranty of 2 for category PRI"},
    {"15", &TForm1::N151Click, "Changes data: adds a product from seven entered values"},
    {"16", &TForm1::N161Click, "Changes data: removes the products out of stock, after asking"},
};

constexpr int ClientWidth = 508;
constexpr int ClientHeight = 313;
const QRect GridGeometry(40, 32, 441, 217);

QString text(const char* s)
{
    return QString::fromUtf8(s);
}

// The launcher's icon, built in, so that the window shows it wherever the program runs from.
QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/computerdb-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setWindowIcon(programIcon());
    // Tahoma 8 pt at 96 dpi; where it is not installed a similar sans face stands in.
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Sans Serif")});
    font.setPixelSize(11);
    setFont(font);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    buildMenu();

    // No layout: the grid keeps its place and size when the window is resized.
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);
    DataSource1 = new ui::TDataSource(this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));
    DBGrid1 = new ui::TDBGrid(client);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setGeometry(GridGeometry);
    DBGrid1->horizontalHeader()->setFont(font);
    for (const char* price : {"price", "Average", "Most expensive item", "Least expensive item"})
        DBGrid1->setFieldFormat(text(price), ui::FieldFormat::Currency);
    DBGrid1->setFieldFormat(QStringLiteral("sale"), ui::FieldFormat::YesNo);
    DBGrid1->setDataSource(DataSource1);
    // Only where command 15 can work: not on a file that cannot be written.
    DBGrid1->setNewRowAdvice([this] {
        if (m_dm && !m_dm->ADOConnection1.EditRefusal().empty())
            return QString();
        return QStringLiteral("Command 15 adds products, asking for every value");
    });
    ui::OwnDialogs::setOwner(this);

    resize(ClientWidth, ClientHeight + MainMenu1->sizeHint().height());

    m_lockWait = new ui::LockWaitDialog(this);

    connect(&ui::OwnDialogs::instance(), &ui::OwnDialogs::closed, this, [this] {
        if (!waitingForLock())
            ui::guarded([this] { FormActivate(); });
    });
}

void TForm1::buildMenu()
{
    MainMenu1 = new ui::MenuBar(this);
    setMenuBar(MainMenu1);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    for (const Command& command : Commands) {
        QAction* item = MainMenu1->addAction(text(command.caption));
        item->setObjectName(QLatin1Char('N') + text(command.caption) + QLatin1Char('1'));
        item->setStatusTip(text(command.description));
        const auto handler = command.handler;
        const QString description = text(command.description);
        connect(item, &QAction::triggered, this, [this, handler, description] {
            // A statement waits inside another step: refused, not queued.
            if (waitingForLock()) {
                QApplication::beep();
                return;
            }
            // A command chosen before the first activation ran must not find
            // the connection string unset.
            if (!m_activatedOnce)
                ui::guarded([this] { activateFirstTime(); });
            const ui::BusyCursor busy;
            ui::guarded([this, handler, description] {
                if (!pendingChangeSettled())
                    return;
                DBGrid1->setListingTitle(description);
                (this->*handler)();
            });
        });
    }
}

void TForm1::attach(TDM& dm)
{
    m_dm = &dm;
    DataSource1->setDataSet(&dm.ADOQry);
    dm.ADOConnection1.setWait(m_lockWait);
    // The check of the whole file finishes on a thread of its own; its finding
    // is shown here, once, like any other error.
    dm.ADOConnection1.setDamageHandler([this](const std::string& message) {
        QMetaObject::invokeMethod(
            this, [text = QString::fromStdString(message)] { ui::showError(text); },
            Qt::QueuedConnection);
    });
}

bool TForm1::waitingForLock() const
{
    return m_dm && m_dm->ADOConnection1.waiting();
}

void TForm1::closeWhenIdle()
{
    // The cancelled statement still unwinds, and says what became of the
    // change, before the window goes; the change being made in the grid goes
    // with it, or closing would try it again.
    if (waitingForLock() || QApplication::activeModalWidget()) {
        QTimer::singleShot(CloseRetryMs, this, &TForm1::closeWhenIdle);
        return;
    }
    m_closeAfterWait = false;
    DBGrid1->discardPending();
    close();
}

bool TForm1::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    // The first activation runs when the window is first shown, not when it
    // first gets the focus: where nothing hands it the focus (no window
    // manager, focus-stealing prevention) that would never happen.  Queued, so
    // that the window is up before an error box.  Later activations come from
    // the program's own dialogs closing, which report it themselves.
    if (event->type() == QEvent::Show && !m_shownOnce) {
        m_shownOnce = true;
        QMetaObject::invokeMethod(
            this, [this] { ui::guarded([this] { activateFirstTime(); }); }, Qt::QueuedConnection);
    }
    return handled;
}

void TForm1::activateFirstTime()
{
    if (m_activatedOnce)
        return;
    m_activatedOnce = true;
    FormActivate();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Closing during a wait stops the statement; the window closes once it is over.
    if (waitingForLock()) {
        event->ignore();
        m_lockWait->cancelWait();
        if (!m_closeAfterWait) {
            m_closeAfterWait = true;
            QTimer::singleShot(0, this, &TForm1::closeWhenIdle);
        }
        return;
    }
    bool settled = false;
    ui::guarded([&] { settled = pendingChangeSettled(); });
    if (settled)
        event->accept();
    else
        event->ignore();
}

bool TForm1::pendingChangeSettled()
{
    QString why;
    bool cancelled = false;
    try {
        DBGrid1->postPending();
        return true;
    } catch (const std::exception& refusal) {
        why = QString::fromUtf8(refusal.what());
        const auto* error = dynamic_cast<const db::Error*>(&refusal);
        cancelled = error && error->kind() == db::ErrorKind::Cancelled;
    }
    if (!why.endsWith(QLatin1Char('.')))
        why += QLatin1Char('.');
    // A save the user stopped could still be made: its own words say what became of it.
    if (!cancelled)
        why.prepend(QStringLiteral("The changed row cannot be saved: "));
    if (ui::MessageDlg(why + QStringLiteral("\n\nDiscard the change?"), ui::mtConfirmation,
                       ui::mbYes | ui::mbNo, 0) != ui::mrYes)
        return false;
    DBGrid1->discardPending();
    return true;
}

void TForm1::FormActivate()
{
    if (!m_dm)
        return;
    const QString exe = QCoreApplication::applicationFilePath();
    const QString folder = exe.left(exe.lastIndexOf(QLatin1Char('/')) + 1);
    const QString connectionString =
        QStringLiteral("Provider=Microsoft.ACE.OLEDB.12.0;Data Source=") + folder +
        QStringLiteral("computerdb.accdb;Persist Security Info=False");
    m_dm->ADOConnection1.setConnectionString(connectionString.toStdString());
    m_dm->ADOConnection1.Open();
}

void TForm1::runListing(const char* sql)
{
    m_dm->ADOQry.Close();
    m_dm->ADOQry.setSQL(sql);
    m_dm->ADOQry.Open();
}

namespace {

// Every prompt of the program is captioned "Input".
QString prompted(const char* prompt, const char* defaultText)
{
    return ui::InputBox(QStringLiteral("Input"), text(prompt), text(defaultText));
}

} // namespace

void TForm1::assignPrompted(const char* parameter, const char* prompt, const char* defaultText)
{
    m_dm->ADOQry.ParamByName(parameter).setValue(prompted(prompt, defaultText).toStdString());
}

void TForm1::N11Click()
{
    runListing(commands::N1);
}

void TForm1::N21Click()
{
    runListing(commands::N2);
}

void TForm1::N31Click()
{
    runListing(commands::N3);
}

void TForm1::N41Click()
{
    runListing(commands::N4);
}

void TForm1::N51Click()
{
    runListing(commands::N5);
}

void TForm1::N61Click()
{
    m_dm->ADOQry.Close();
    m_dm->ADOQry.setSQL(commands::N6);
    assignPrompted("CAT", "Enter category", "BAG");
    m_dm->ADOQry.Open();
}

void TForm1::N71Click()
{
    m_dm->ADOQry.Close();
    m_dm->ADOQry.setSQL(commands::N7);
    assignPrompted("A", "Enter lowest value", "100");
    assignPrompted("B", "Enter highest value", "200");
    m_dm->ADOQry.Open();
}

void TForm1::N81Click()
{
    m_dm->ADOQry.Close();
    const QString word = prompted("Enter search word", "e");
    m_dm->ADOQry.setSQL(commands::Search);
    m_dm->ADOQry.ParamByName("PATTERN").setValue(("%" + word + "%").toStdString());
    m_dm->ADOQry.Open();
}

void TForm1::N91Click()
{
    m_dm->ADOQry.Close();
    const QString letter = prompted("Enter search letter", "W");
    m_dm->ADOQry.setSQL(commands::Search);
    m_dm->ADOQry.ParamByName("PATTERN").setValue((letter + "%").toStdString());
    m_dm->ADOQry.Open();
}

void TForm1::N101Click()
{
    runListing(commands::N10);
}

void TForm1::N111Click()
{
    runListing(commands::N11);
}

void TForm1::N121Click()
{
    runListing(commands::N12);
}

void TForm1::N131Click()
{
    m_dm->ADOQry.Close();
    m_dm->ADOQry.setSQL(commands::N13);
    for (const commands::Prompt& p : commands::N13Prompts)
        assignPrompted(p.parameter, p.prompt, p.defaultText);
    m_dm->ADOQry.ExecSQL();
}

void TForm1::N141Click()
{
    m_dm->ADOQry.Close();
    m_dm->ADOQry.setSQL(commands::N14);
    m_dm->ADOQry.ExecSQL();
}

void TForm1::N151Click()
{
    m_dm->ADOQry.Close();
    m_dm->ADOQry.setSQL(commands::N15);
    for (const commands::Prompt& p : commands::N15Prompts)
        assignPrompted(p.parameter, p.prompt, p.defaultText);
    // Only the insert and its report are guarded: a failure there becomes one
    // message, except one that may have added the record after all, which says so.
    try {
        m_dm->ADOQry.ExecSQL();
        ui::ShowMessage(QStringLiteral("Record added"));
    } catch (const db::Error& e) {
        if (e.kind() == db::ErrorKind::OutcomeUnknown)
            throw;
        ui::ShowMessage(QStringLiteral("Record not added"));
    } catch (const std::exception&) {
        ui::ShowMessage(QStringLiteral("Record not added"));
    }
}

void TForm1::N161Click()
{
    m_dm->ADOQry.Close();
    m_dm->ADOQry.setSQL(commands::N16);
    if (ui::MessageDlg(QStringLiteral("Are you sure you want to delete the records?"),
                       ui::mtConfirmation, ui::mbYes | ui::mbNo, 0) != ui::mrYes) {
        ui::ShowMessage(QStringLiteral("Records not deleted"));
        return;
    }
    m_dm->ADOQry.ExecSQL();
    ui::ShowMessage(QStringLiteral("Records deleted"));
}
