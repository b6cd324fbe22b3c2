#pragma once
// Thrift values the HBase tests send and read back.
#include "Hbase.h"

#include <string>
#include <vector>

namespace kelvara::test {

// A column family of that name with the server's defaults for the rest.
inline hbase::ColumnDescriptor family(const std::string &name)
{
    hbase::ColumnDescriptor d;
    d.name = name;
    return d;
}

// The rows' keys, in order.
inline std::vector<std::string> keysOf(const std::vector<hbase::TRowResult> &rows)
{
    std::vector<std::string> out;
    for (const auto &r : rows) out.push_back(r.row);
    return out;
}

} // namespace kelvara::test
