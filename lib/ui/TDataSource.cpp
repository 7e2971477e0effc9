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
    m_dataSet = nullptr;
}

} // namespace ui
