/*
 * Gives screen readers a view of each item of a ui::MenuBar as a pressable menu item with no
 * children. Its name is the action's text without mnemonic markers, and its description is the
 * action's status tip. Both the action and the bar are held by QPointer, so the answers that read
 * them check them first and turn empty or invalid once either is destroyed.
 * installMenuItemAccessibility registers a factory that Qt asks about each object. The factory
 * answers only for actions parented to, and listed in, a MenuBar.
 */
#include "MenuItemAccessible.h"

#include "MenuBar.h"

#include <QAction>
#include <QWidget>
#include <QWindow>

namespace ui {

MenuItemAccessible::MenuItemAccessible(QAction* action, QMenuBar* bar)
    : m_action(action)
    , m_bar(bar)
{
}

bool MenuItemAccessible::isValid() const
{
    return m_action && m_bar;
}

QObject* MenuItemAccessible::object() const
{
    return m_action;
}

QWindow* MenuItemAccessible::window() const
{
    // The native window of the bar's top-level widget; null once the bar is gone.
    return m_bar ? m_bar->window()->windowHandle() : nullptr;
}

QAccessibleInterface* MenuItemAccessible::childAt(int /*x*/, int /*y*/) const
{
    return nullptr;
}

QAccessibleInterface* MenuItemAccessible::parent() const
{
    // Qt's own interface for the bar, so the item sits under the bar in the accessibility tree.
    return QAccessible::queryAccessibleInterface(m_bar);
}

QAccessibleInterface* MenuItemAccessible::child(int /*index*/) const
{
    return nullptr;
}

int MenuItemAccessible::childCount() const
{
    return 0;
}

int MenuItemAccessible::indexOfChild(const QAccessibleInterface* /*child*/) const
{
    return -1;
}

QString MenuItemAccessible::text(QAccessible::Text t) const
{
    if (!isValid())
        return {};
    switch (t) {
    case QAccessible::Name: {
        // Example: "Save && &Quit" becomes "Save \x01 &Quit", then "Save \x01 Quit", then "Save &
        // Quit".
        QString name = m_action->text();
        // A mnemonic marker is not read out; "&&" stands for one "&".
        return name.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
            .remove(QLatin1Char('&'))
            .replace(QLatin1Char('\x01'), QLatin1Char('&'));
    }
    case QAccessible::Description:
        return m_action->statusTip();
    default:
        return {};
    }
}

void MenuItemAccessible::setText(QAccessible::Text /*t*/, const QString& /*text*/) {}

QRect MenuItemAccessible::rect() const
{
    if (!isValid())
        return {};
    // actionGeometry is in the bar's coordinates; accessibility wants screen coordinates.
    const QRect local = m_bar->actionGeometry(m_action);
    return QRect(m_bar->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::Role MenuItemAccessible::role() const
{
    return QAccessible::MenuItem;
}

QAccessible::State MenuItemAccessible::state() const
{
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    s.focusable = true;
    // The bar's active action is the highlighted one; it counts as focused only while the bar
    // itself has the focus.
    const bool current = m_bar->activeAction() == m_action;
    s.hotTracked = current;
    s.focused = current && m_bar->hasFocus();
    s.disabled = !m_action->isEnabled();
    s.invisible = !m_action->isVisible() || !m_bar->isVisible();
    return s;
}

void* MenuItemAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Only the action interface is offered; pressing goes through actionNames and doAction.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                : nullptr;
}

QStringList MenuItemAccessible::actionNames() const
{
    return {pressAction()};
}

void MenuItemAccessible::doAction(const QString& actionName)
{
    // A disabled item, or one whose action or bar is gone, ignores the press.
    if (actionName == pressAction() && isValid() && m_action->isEnabled())
        m_action->trigger();
}

QStringList MenuItemAccessible::keyBindingsForAction(const QString& /*actionName*/) const
{
    return {};
}

namespace {

QAccessibleInterface* menuItemFactory(const QString& className, QObject* object)
{
    if (className != QLatin1String("QAction"))
        return nullptr;
    // The class name was checked just above, so the cast matches the object.
    auto* action = static_cast<QAction*>(object);
    auto* bar = qobject_cast<MenuBar*>(action->parent());
    // Actions of other menu bars, or owned by a MenuBar but not in its list, are left to Qt's own
    // interface.
    if (!bar || !bar->actions().contains(action))
        return nullptr;
    return new MenuItemAccessible(action, bar);
}

} // namespace

void installMenuItemAccessibility()
{
    // The static initialiser runs the lambda once, however many MenuBars are built.
    static const bool installed = [] {
        QAccessible::installFactory(menuItemFactory);
        return true;
    }();
    (void)installed;
}

} // namespace ui
