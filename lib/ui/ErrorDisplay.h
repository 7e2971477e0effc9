#pragma once

#include <QString>
#include <exception>

namespace ui {

// The text of the error box: the message, with "." added unless it is empty or
// its last character sorts at or before "." (so "!", ")", "," or a space end it).
QString errorBoxText(const QString& message);

// The application's default error display: a modal box with the error icon,
// captioned with the application title, and a single "OK" button.
void showError(const QString& message) noexcept;

void showException(const std::exception& error) noexcept;

// Runs one event handler; whatever it throws goes to the error display, so no
// exception crosses a Qt event-loop frame.
template <typename Handler> void guarded(Handler&& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& error) {
        showException(error);
    } catch (...) {
        showError(QStringLiteral("An unexpected error occurred"));
    }
}

} // namespace ui
