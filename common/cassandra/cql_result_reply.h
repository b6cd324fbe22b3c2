#pragma once
// Reads the reply of a CQL statement (execute_cql3_query and
// execute_prepared_cql3_query) into a result the caller may have used before:
// the rows, columns and byte strings already there are written over, so a
// reader that hands each statement the rows of an earlier one allocates
// nothing for rows of the same shape.  What the result holds afterwards is
// what the generated client would give for the same reply, and the server's
// exceptions are thrown as it throws them.
#include "cassandra_api/Cassandra.h"

namespace kelvara {

namespace cql = kelvara::cassandra_api;

// method: the call the reply answers ("execute_cql3_query").  Reads the whole
// reply message, ends it (readMessageEnd) and throws the server's exception
// when it answered with one; on a failure midway `into` holds part of the
// reply and is not to be used.
void readCqlResultReply(apache::thrift::protocol::TProtocol &in, const char *method, cql::CqlResult &into);

// Takes the rows of a reply one by one as they are read, so none is kept:
// `into` then ends with no rows (its rows part still marked as sent).  The
// row handed over is the reader's own, used again for the next row; the sink
// may move out of it.  A sink does not throw: the rest of the reply would be
// left unread.  When the reply fails midway the rows handed over before are
// not the statement's answer and are to be dropped.
class CqlRowSink {
public:
    virtual ~CqlRowSink() = default;
    // The reply's count of rows, told before its first row: as the server
    // declared it (checked only against the reply's size).
    virtual void rowsAhead(uint32_t /*rows*/) {}
    virtual void row(cql::CqlRow &row) = 0;
};
void readCqlResultReply(apache::thrift::protocol::TProtocol &in, const char *method, cql::CqlResult &into,
                        CqlRowSink *sink);

} // namespace kelvara
