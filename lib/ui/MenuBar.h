#pragma once

#include <QMenuBar>
#include <QPointer>

namespace ui {

// A menu bar of commands without sub-menus that is usable from the keyboard
// and shows where it is: F10 enters it, Left/Right/Home/End move, Enter or
// Space runs the item, Esc or F10 leaves it for the control that had focus.
// The highlighted item is painted as such also when no menu drops down, which
// the Fusion style does not do by itself.  Each item's status tip is its
// accessible description.
class MenuBar : public QMenuBar {
    Q_OBJECT
public:
    explicit MenuBar(QWidget* parent = nullptr);

    // Moves focus to the first item; what had focus gets it back on leaving.
    void enter();
    void leave();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void clearActive();

    QPointer<QWidget> m_returnFocusTo;
};

} // namespace ui
