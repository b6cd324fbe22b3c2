#pragma once
// Reads the reply of scannerGetList into rows the caller used before: each
// row's key, cells and their column names are written over, and the map
// nodes of its cells are used again, so a scan that hands each batch the rows
// of the batch before allocates nothing for rows of the same shape and frees
// nothing either.  What the rows hold afterwards is what the generated client
// gives for the same reply, and the server's exceptions are thrown as it
// throws them.
#include "Hbase.h"

#include <vector>

namespace kelvara::hbase {

// Reads the whole reply message, ends it (readMessageEnd) and throws the
// server's exception when it answered with one; on a failure midway `rows`
// holds part of the reply and is not to be used.  On a channel's framed
// transport the rows are read straight from the frame's bytes (true); a reply
// that reading does not take whole, and any reply on another transport, is
// read through the protocol (false).
bool readScannerRowsReply(apache::thrift::protocol::TProtocol &in, std::vector<TRowResult> &rows);

} // namespace kelvara::hbase
