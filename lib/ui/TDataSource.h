#pragma once

#include "DataSetObserver.h"

#include <QObject>

namespace db {
class TADOQuery;
}

namespace ui {

// Links a data-aware control to a query: tells it when the query's row set
// arrives and before it goes.  The link may be made after both exist.
class TDataSource : public QObject, private db::DataSetObserver {
    Q_OBJECT
public:
    explicit TDataSource(QObject* parent = nullptr);
    ~TDataSource() override;

    db::TADOQuery* DataSet() const { return m_dataSet; }
    void setDataSet(db::TADOQuery* dataSet);

signals:
    void opened();
    // A control with an entry not yet in the row set must hand it over now.
    void updateRecord();
    void closing();

private:
    void dataSetOpened() override;
    void dataSetUpdateRecord() override;
    void dataSetClosing() override;
    void dataSetDestroyed() override;

    db::TADOQuery* m_dataSet = nullptr;
};

} // namespace ui
