/*
 * Binds the shared query to the connection, which is declared, hence built, first.
 */
#include "DataModule.h"

TDM::TDM()
    : ADOQry(ADOConnection1)
{
}
