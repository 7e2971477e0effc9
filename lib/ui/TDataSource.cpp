/*
 * Turns the observed query's callbacks into Qt signals, one signal per callback, with row numbers
 * converted to qsizetype. setDataSet moves the observer registration from one query to another.
 * The destructor and dataSetDestroyed keep that registration from outliving either side.
 */
#include "TDataSource.h"

#include "TADOQuery.h"

namespace ui {

TDataSource::TDataSource(QObject* parent)
    : QObject(parent)
{
}

TDataSource::~TDataSource()
{
    if (m_dataSet)
        m_dataSet->removeObserver(this);
}

void TDataSource::setDataSet(db::TADOQuery* dataSet)
{
    // The same query again returns here, which avoids a closing/opened pair and a second
    // registration.
    if (dataSet == m_dataSet)
        return;
    if (m_dataSet) {
        emit closing();
        m_dataSet->removeObserver(this);
    }
    m_dataSet = dataSet;
    if (m_dataSet) {
        m_dataSet->addObserver(this);
        if (m_dataSet->Active())
            emit opened();
    }
}

void TDataSource::dataSetOpened()
{
    emit opened();
}

void TDataSource::dataSetUpdateRecord()
{
    emit updateRecord();
}

void TDataSource::dataSetClosing()
{
    emit closing();
}

void TDataSource::dataSetDestroyed()
{
    emit closing();
    // Forgetting the query keeps the destructor and setDataSet from deregistering from it.
    m_dataSet = nullptr;
}

void TDataSource::rowsAppended(size_t first, size_t count) noexcept
{
    emit appended(static_cast<qsizetype>(first), static_cast<qsizetype>(count));
}

void TDataSource::rowInserted(size_t row) noexcept
{
    emit inserted(static_cast<qsizetype>(row));
}

void TDataSource::rowRemoved(size_t row) noexcept
{
    emit removed(static_cast<qsizetype>(row));
}

void TDataSource::pendingStateChanged(size_t row) noexcept
{
    emit pendingChanged(static_cast<qsizetype>(row));
}

} // namespace ui
