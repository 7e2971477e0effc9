#pragma once

#include "TADOConnection.h"
#include "TADOQuery.h"

// The data module: the program's one connection and the one shared query
// through which every command runs its statement.  Both are closed when made.
class TDM {
public:
    TDM();
    TDM(const TDM&) = delete;
    TDM& operator=(const TDM&) = delete;

    db::TADOConnection ADOConnection1;
    db::TADOQuery ADOQry;
};
