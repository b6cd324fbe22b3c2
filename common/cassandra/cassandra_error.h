#pragma once
// The error of the Cassandra routines themselves, apart from the Thrift
// interface, so the value codecs need nothing generated.
#include <stdexcept>

namespace kelvara {

// A failure of ours (unreachable host, bad value) rather than of the server.
class CassandraError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kelvara
