#pragma once

#include "DataSetObserver.h"

#include <QObject>

namespace db {
class TADOQuery;
}

namespace ui {

// Links a data-aware control to a query: tells it when the query's row set
// arrives and before it goes, and passes on the row set's row events as
// signals.  The link may be made after both exist.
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
    // The row set's row events, after the row set has changed.
    void appended(qsizetype first, qsizetype count);
    void inserted(qsizetype row);
    void removed(qsizetype row);
    void pendingChanged(qsizetype row);

private:
    void dataSetOpened() override;
    void dataSetUpdateRecord() override;
    void dataSetClosing() override;
    void dataSetDestroyed() override;
    void rowsAppended(size_t first, size_t count) noexcept override;
    void rowInserted(size_t row) noexcept override;
    void rowRemoved(size_t row) noexcept override;
    void pendingStateChanged(size_t row) noexcept override;

    db::TADOQuery* m_dataSet = nullptr;
};

} // namespace ui
