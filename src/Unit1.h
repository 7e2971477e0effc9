#pragma once

#include <QMainWindow>

class QAction;
class TDM;

namespace ui {
class LockWaitDialog;
class TDBGrid;
class TDataSource;
} // namespace ui

// The main window: the sixteen-command menu bar and the grid that shows the
// shared query's rows.  It holds no data of its own.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    // Completes the data source's link once the data module exists.
    void attach(TDM& dm);

    QMenuBar* MainMenu1 = nullptr;
    ui::TDBGrid* DBGrid1 = nullptr;
    ui::TDataSource* DataSource1 = nullptr;

    // Connects to computerdb.accdb beside the executable; later calls leave the
    // open connection and the shared query untouched.
    void FormActivate();

    void N11Click();
    void N21Click();
    void N31Click();
    void N41Click();
    void N51Click();
    void N61Click();
    void N71Click();
    void N81Click();
    void N91Click();
    void N101Click();
    void N111Click();
    void N121Click();
    void N131Click();
    void N141Click();
    void N151Click();
    void N161Click();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenu();
    // The first activation, once, when the window is first shown.
    void activateFirstTime();
    // Posts a pending grid change before a command or closing; when it cannot be
    // saved, asks whether to discard it.  False when the user keeps it.
    bool pendingChangeSettled();
    void runListing(const char* sql);
    void assignPrompted(const char* parameter, const char* prompt, const char* defaultText);
    // True while a statement waits (for another program's lock, or runs long): then nothing
    // may use the connection, and commands are refused.
    bool waitingForLock() const;
    // Closes the window once no statement waits and no dialog is open.
    void closeWhenIdle();
    static constexpr int CloseRetryMs = 50;

    TDM* m_dm = nullptr;
    ui::LockWaitDialog* m_lockWait = nullptr;
    bool m_shownOnce = false;
    bool m_activatedOnce = false;
    bool m_closeAfterWait = false;
};
