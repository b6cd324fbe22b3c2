#pragma once
// Years before year 1 are written and read as ISO 8601 counts them: 0000 is
// 1 BC, -0001 is 2 BC.  QDate has no year 0 (its -1 is 1 BC); these move
// between the counts.
#include <QDateTime>
#include <QString>
#include <optional>

namespace kelvara {

int isoYearOf(const QDate &d);
int qtYearOfIso(qint64 isoYear);
// ISO 8601 text of a date-time (Qt::ISODateWithMs) for any year: a year before
// 1 or after 9999 is signed and at least four digits ("0000-03-01T00:00:00.000Z"
// is 1 BC), where Qt writes nothing.
QString isoDateTimeText(const QDateTime &dt);
// Reads ISO 8601 text as Qt::ISODateWithMs does, and also a year Qt refuses
// (0000, or signed: "-0044-03-15T12:00:00Z" is 45 BC).  Nothing for other text.
std::optional<QDateTime> readIsoDateTime(const QString &text);

} // namespace kelvara
