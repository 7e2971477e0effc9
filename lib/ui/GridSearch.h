#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

namespace ui {

class DataSetModel;

// Looks for a text in the cells of a listing, as the grid shows them and
// without regard to case, from the cell after a given one onwards, row by row,
// and once past the last row from the first again, up to the cell it started
// at.  Rows still to be read are read on the way.  It works from the event
// loop a couple of milliseconds at a time, so the window goes on painting and
// answering while it goes through millions of rows; it changes nothing.
class GridSearch : public QObject {
    Q_OBJECT
public:
    explicit GridSearch(DataSetModel* model, QObject* parent = nullptr);

    // Starts looking after the cell at `row`, `column` (before the first when row is -1).
    void start(const QString& text, int row, int column);
    void stop();
    bool running() const { return m_timer.isActive(); }

signals:
    // The views count the row when this is emitted; `wrapped` when the search
    // went past the last row to find it.
    void found(int row, int column, bool wrapped);
    void notFound(const QString& text);
    // Reading the rows still to come failed or was cancelled, which the model
    // has said: the search ends there, as the rows it did not reach would
    // make "not found" untrue.
    void abandoned();

private:
    void step();
    // Looks at cells until the slice is over; true when the search has ended.
    bool searchArrived(const QElapsedTimer& slice);
    void finish(int row, int column);

    DataSetModel* m_model;
    QString m_text;
    QTimer m_timer;
    int m_row = 0; // the next cell to look at
    int m_column = 0;
    int m_stopRow = 0; // the cell the search started after: the last one looked at
    int m_stopColumn = 0;
    bool m_wrapped = false;
    bool m_fromTop = false;         // nothing was current: no cell to come back to
    bool m_cutShortAtStart = false; // the listing was already incomplete, and the user told
    bool m_stepping = false;
};

} // namespace ui
