#pragma once
// CQL values written out byte by byte, for the codec tests.
#include "common/cassandra/cql_values.h"

#include <QByteArray>
#include <optional>
#include <string>

namespace kelvara::test {

// The bytes a hex text stands for ("7fff" is 0x7f 0xff).
inline std::string hex(const std::string &h) { return QByteArray::fromHex(QByteArray::fromStdString(h)).toStdString(); }

// A value in 4-byte format: [int] size then bytes; nothing: null (-1).
inline std::string v4(const std::optional<std::string> &b)
{
    return b ? cqlIntToBytes(int32_t(b->size())) + *b : cqlIntToBytes(-1);
}

} // namespace kelvara::test
