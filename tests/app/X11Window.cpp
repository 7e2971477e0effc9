/*
 * Reads a window's position, frame, type and allowed actions by running xwininfo and xprop and
 * parsing the text they print, so tests see what the X server and window manager did rather than
 * what Qt believes. of() builds the client rectangle from xwininfo, widens it by the frame extents
 * that xprop reports, and takes the map state; screen() and managed() ask the same tools about the
 * root window. A tool that fails, times out or exits nonzero gives an empty string, so its numbers
 * come back as 0 and of() returns a window whose read flag stays false.
 */
#include "X11Window.h"

#include <QProcess>
#include <QRegularExpression>

namespace {

QString run(const QString& program, const QStringList& arguments)
{
    // Waits at most ten seconds; a timeout and a nonzero exit both give an empty string, the same
    // as empty output.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

int number(const QString& text, const QString& label)
{
    // The label is escaped and must be followed by a colon and a signed integer, so "Absolute
    // upper-left X:  -5" gives -5; the first match wins, and an absent label gives 0.
    const QRegularExpression pattern(QRegularExpression::escape(label) +
                                     QStringLiteral(":\\s*(-?\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// The atoms or numbers after "=" in xprop's line for a property.
QStringList values(const QString& line)
{
    // For "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 22, 4" this gives "1", "1", "22", "4"; a line with
    // no '=' gives an empty list.
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0)
        return {};
    QStringList list;
    for (const QString& value : line.mid(equals + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        list << value.trimmed();
    return list;
}

} // namespace

X11Window X11Window::of(unsigned long id)
{
    X11Window window;
    // Both tools take the id in hex: 4194305 becomes "0x400001".
    const QString hex = QStringLiteral("0x%1").arg(id, 0, 16);
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hex});
    // Nothing could be read, so every field keeps its default and read stays false.
    if (info.isEmpty())
        return window;
    window.client =
        QRect(number(info, QStringLiteral("Absolute upper-left X")),
              number(info, QStringLiteral("Absolute upper-left Y")),
              number(info, QStringLiteral("Width")), number(info, QStringLiteral("Height")));
    const QString props =
        run(QStringLiteral("xprop"),
            {QStringLiteral("-id"), hex, QStringLiteral("_NET_FRAME_EXTENTS"),
             QStringLiteral("_NET_WM_WINDOW_TYPE"), QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
    const QString hints = run(QStringLiteral("xprop"),
                              {QStringLiteral("-id"), hex, QStringLiteral("WM_NORMAL_HINTS")});
    window.normalHints = hints.simplified();
    // Without a window manager the property is absent, the zeros stay, and the frame equals the
    // client.
    QList<int> extents{0, 0, 0, 0}; // left, right, top, bottom
    for (const QString& line : props.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("_NET_FRAME_EXTENTS"))) {
            const QStringList v = values(line);
            for (int i = 0; i < 4 && i < v.size(); ++i)
                extents[i] = v[i].toInt();
        } else if (line.startsWith(QLatin1String("_NET_WM_WINDOW_TYPE"))) {
            window.types = values(line);
        } else if (line.startsWith(QLatin1String("_NET_WM_ALLOWED_ACTIONS"))) {
            window.allowed = values(line);
        }
    }
    // adjusted() takes left, top, right, bottom, hence indices 0, 2, 1, 3: a client at 100,200
    // sized 400x300 with extents 1,1,22,4 gives a frame at 99,178 sized 402x326.
    window.frame = window.client.adjusted(-extents[0], -extents[2], extents[1], extents[3]);
    window.viewable = info.contains(QLatin1String("Map State: IsViewable"));
    window.read = true;
    return window;
}

QRect X11Window::screen()
{
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-root")});
    return QRect(0, 0, number(info, QStringLiteral("Width")),
                 number(info, QStringLiteral("Height")));
}

bool X11Window::managed()
{
    return run(QStringLiteral("xprop"),
               {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
        .contains(QLatin1String("window id"));
}
