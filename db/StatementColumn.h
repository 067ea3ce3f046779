#pragma once
// One result column of a statement, bound to a caller's fixed buffer, with
// the step code its failure line carries when the bind fails.

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

struct StatementColumn {
    /// Step code of a bind that fails in most queries.
    static constexpr int32_t BindStep = 508;

    SQLSMALLINT type;
    SQLPOINTER buffer;
    SQLLEN capacity;
    int32_t bindStep;

    static StatementColumn Unsigned(SQLUINTEGER& value, int32_t step = BindStep)
    {
        return {SQL_C_ULONG, &value, 0, step};
    }
    static StatementColumn Double(double& value, int32_t step = BindStep)
    {
        return {SQL_C_DOUBLE, &value, 0, step};
    }
    /// The driver cuts a longer text to `capacity` less one byte.
    static StatementColumn Text(char* buffer, SQLLEN capacity, int32_t step = BindStep)
    {
        return {SQL_C_CHAR, buffer, capacity, step};
    }
};
