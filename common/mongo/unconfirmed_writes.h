#pragma once
// Counting the writes of one operation that the server made but did not
// confirm to its write concern, for the operation's closing message.
#include "common/mongo/mongo_client.h"

#include <QString>
#include <cstdint>
#include <string>

namespace kelvara::mongo {

// The text of a write the server refused or did not confirm, as the copies,
// the transfer and the closing messages give it:
// "Error Code: " code ". Error Message: " message.
QString writeErrorText(uint32_t code, const std::string &message);

struct UnconfirmedWrites {
    qint64 count = 0;
    QString firstError; // "Error Code: 64. Error Message: waiting for replication timed out"
    void add(const WriteConcernError &e);
    void add(uint32_t code, const std::string &message) { add(WriteConcernError{code, message}); }
    // "<count> of the <things> were written but not confirmed by <by> (its
    // write concern was not satisfied: <firstError>); they are not <done> again."
    QString sentence(const QString &things, const QString &done, const QString &by = QStringLiteral("the server")) const;
    // The sentence on a line of its own, to close a message with; empty when count is 0.
    QString line(const QString &things, const QString &done, const QString &by = QStringLiteral("the server")) const;
};

} // namespace kelvara::mongo
