#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// Counts every error box that opens and closes each soon after it shows,
// also one opened inside another, so that a test can tell one box from two.
class ErrorBoxCounter : public QObject {
public:
    ErrorBoxCounter();
    ~ErrorBoxCounter() override;

    int count() const { return static_cast<int>(texts.size()); }
    QStringList texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTimer m_closer;
};
