#include "MenuBar.h"

#include "MenuItemAccessible.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProxyStyle>
#include <QShortcut>
#include <QStyleOptionMenuItem>

namespace ui {

namespace {

// Fusion highlights a menu bar item only while its menu is open ("sunken");
// items here have no menu, so the selected one is drawn as if open.
class HighlightingStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_MenuBarItem && (option->state & State_Selected)) {
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
                QStyleOptionMenuItem shown = *item;
                shown.state |= State_Sunken;
                QProxyStyle::drawControl(element, &shown, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

} // namespace

MenuBar::MenuBar(QWidget* parent)
    : QMenuBar(parent)
{
    installMenuItemAccessibility();
    auto* style = new HighlightingStyle;
    style->setParent(this);
    setStyle(style);
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    f10->setContext(Qt::WindowShortcut);
    connect(f10, &QShortcut::activated, this, [this] {
        if (hasFocus())
            leave();
        else
            enter();
    });
}

void MenuBar::enter()
{
    const QList<QAction*> items = actions();
    if (items.isEmpty())
        return;
    QWidget* focused = QApplication::focusWidget();
    if (focused != this)
        m_returnFocusTo = focused;
    setFocus(Qt::MenuBarFocusReason);
    setActiveAction(items.front());
}

void MenuBar::leave()
{
    setActiveAction(nullptr);
    if (m_returnFocusTo)
        m_returnFocusTo->setFocus(Qt::MenuBarFocusReason);
    else if (QWidget* next = window()->nextInFocusChain(); next && next != this)
        next->setFocus(Qt::MenuBarFocusReason);
    m_returnFocusTo = nullptr;
}

void MenuBar::keyPressEvent(QKeyEvent* event)
{
    const QList<QAction*> items = actions();
    QAction* current = activeAction();
    if (items.isEmpty() || !current || event->modifiers() & ~Qt::KeypadModifier) {
        QMenuBar::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Home:
        setActiveAction(items.front());
        return;
    case Qt::Key_End:
        setActiveAction(items.back());
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        leave();
        current->trigger();
        return;
    case Qt::Key_Escape:
        leave();
        return;
    default:
        QMenuBar::keyPressEvent(event);
    }
}

void MenuBar::focusOutEvent(QFocusEvent* event)
{
    QMenuBar::focusOutEvent(event);
    // A click elsewhere or a dialog ends the keyboard visit without a trace.
    if (activeAction())
        setActiveAction(nullptr);
}

} // namespace ui
