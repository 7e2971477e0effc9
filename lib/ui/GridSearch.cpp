#include "GridSearch.h"

#include "DataSetModel.h"

namespace ui {

namespace {

// Well under a frame, as for fetching rows in the background.
constexpr qint64 SliceNs = 2'000'000;
// How many cells are looked at between two looks at the clock.
constexpr int CellsPerLook = 256;

} // namespace

GridSearch::GridSearch(DataSetModel* model, QObject* parent)
    : QObject(parent)
    , m_model(model)
{
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &GridSearch::step);
    // A new listing ends a search of the old one.
    connect(m_model, &DataSetModel::modelReset, this, &GridSearch::stop);
}

void GridSearch::start(const QString& text, int row, int column)
{
    stop();
    const int columns = m_model->columnCount();
    if (text.isEmpty() || columns == 0)
        return;
    m_text = text;
    m_wrapped = false;
    m_cutShortAtStart = m_model->readingCutShort();
    m_fromTop = row < 0;
    if (m_fromTop) {
        m_row = 0;
        m_column = 0;
    } else {
        m_stopRow = row;
        m_stopColumn = column;
        m_row = column + 1 < columns ? row : row + 1;
        m_column = column + 1 < columns ? column + 1 : 0;
    }
    m_timer.start();
    step();
}

void GridSearch::stop()
{
    m_timer.stop();
}

void GridSearch::step()
{
    // An error box opened by a failed read runs the event loop, and with it this timer.
    if (m_stepping)
        return;
    m_stepping = true;
    QElapsedTimer slice;
    slice.start();
    while (m_timer.isActive() && slice.nsecsElapsed() < SliceNs) {
        if (searchArrived(slice) || m_row < m_model->arrivedRowCount())
            break; // ended, or the slice is over
        // Past the rows read so far: read on (later, while the connection is busy).
        if (!m_model->readingDone()) {
            if (!m_model->fetchSliceNow())
                break;
            continue;
        }
        if (m_model->readingCutShort() && !m_cutShortAtStart) {
            stop();
            emit abandoned();
            break;
        }
        if (m_wrapped || m_fromTop) {
            stop();
            emit notFound(m_text);
            break;
        }
        m_wrapped = true;
        m_row = 0;
        m_column = 0;
    }
    m_stepping = false;
}

bool GridSearch::searchArrived(const QElapsedTimer& slice)
{
    const int columns = m_model->columnCount();
    const int rows = m_model->arrivedRowCount();
    int looked = 0;
    while (m_row < rows) {
        if (m_wrapped && (m_row > m_stopRow || (m_row == m_stopRow && m_column > m_stopColumn))) {
            stop();
            emit notFound(m_text);
            return true;
        }
        if (m_model->cellContains(m_row, m_column, m_text)) {
            finish(m_row, m_column);
            return true;
        }
        if (++m_column == columns) {
            m_column = 0;
            ++m_row;
        }
        if (++looked == CellsPerLook) {
            looked = 0;
            if (slice.nsecsElapsed() >= SliceNs)
                return false;
        }
    }
    return false;
}

void GridSearch::finish(int row, int column)
{
    stop();
    if (row >= m_model->rowCount())
        m_model->showArrived();
    emit found(row, column, m_wrapped);
}

} // namespace ui
