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
    // However the bar got the focus (F10, Alt, a click), leaving it gives the
    // focus back to the control that had it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (now == this && old && old != this && old->window() == window())
            m_returnFocusTo = old;
    });
}

void MenuBar::enter()
{
    const QList<QAction*> items = actions();
    if (items.isEmpty())
        return;
    setFocus(Qt::MenuBarFocusReason);
    setActiveAction(items.front());
}

void MenuBar::clearActive()
{
    // As the pointer leaving an item without a menu does: that also ends the
    // state setActiveAction() leaves the bar in, in which the next Alt would
    // not enter the bar.
    if (activeAction()) {
        QEvent gone(QEvent::Leave);
        QCoreApplication::sendEvent(this, &gone);
    }
    if (activeAction())
        setActiveAction(nullptr);
}

void MenuBar::leave()
{
    clearActive();
    QWidget* next = m_returnFocusTo;
    m_returnFocusTo = nullptr;
    // Nothing to return to: the window's first control that takes the focus.
    for (QWidget* candidate = nextInFocusChain(); !next && candidate && candidate != this;
         candidate = candidate->nextInFocusChain()) {
        if (candidate->window() == window() && candidate->isVisible() && candidate->isEnabled() &&
            candidate->focusPolicy() & Qt::TabFocus)
            next = candidate;
    }
    if (next)
        next->setFocus(Qt::MenuBarFocusReason);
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
    clearActive();
}

} // namespace ui
