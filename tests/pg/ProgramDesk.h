#pragma once

#include "TADOConnection.h"
#include "TADOQuery.h"
#include "TestData.h"

#include <string>
#include <utility>
#include <vector>

namespace pgtest {

// The program's data module on one data file or link file, opened as the
// window's activation opens it: one desk.
struct Desk {
    explicit Desk(const std::string& path)
    {
        connection.setConnectionString(testdata::connectionStringFor(path));
        connection.Open();
    }
    db::TADOConnection connection;
    db::TADOQuery query{connection};

    using Values = std::vector<std::pair<const char*, std::string>>;

    void prepare(const char* sql, const Values& values)
    {
        query.Close();
        query.setSQL(sql);
        for (const auto& [name, value] : values)
            query.ParamByName(name).setValue(value);
    }
    long long exec(const char* sql, const Values& values = {})
    {
        prepare(sql, values);
        return query.ExecSQL();
    }
    db::RowSet& open(const char* sql, const Values& values = {})
    {
        prepare(sql, values);
        query.Open();
        query.rowSet()->fetchAll();
        return *query.rowSet();
    }
};

} // namespace pgtest
