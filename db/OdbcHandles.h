#pragma once
// Freeing the two ODBC handles of a connection in the order the driver
// manager requires.

#include <sql.h>

/// Frees `dbc`, then `env` (the driver manager refuses to free an environment
/// that still has connections), and leaves both null. Either may be null.
inline void FreeOdbcHandles(SQLHDBC& dbc, SQLHENV& env)
{
    if (dbc != SQL_NULL_HDBC) {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        dbc = SQL_NULL_HDBC;
    }
    if (env != SQL_NULL_HENV) {
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        env = SQL_NULL_HENV;
    }
}
