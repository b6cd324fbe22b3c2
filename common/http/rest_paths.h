#pragma once
// URL text of REST requests: paths and queries made of names, and the
// encoding of what may not stand raw in a URL.  Plain functions on Qt Core.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace kelvara {

// Paths made of names.  Every database, bucket, document, design document,
// view and attachment name reaches a path through these, so no character of a
// name ("/", "?", "#", "%", a "." or ".." segment, a space) can address another
// resource.  Callers pass the names as the user and the server know them.
//
// One segment: the UTF-8 bytes of name, percent-encoded except for letters,
// digits and "-", "_", "~"; every "." too, so no segment is "." or "..".
QString restSegment(const QString &name);
// "/" followed by the segments, each made by restSegment, joined by "/".
QString restPath(const QStringList &segments);
// "?" followed by name=value pairs joined by "&", names and values
// percent-encoded as restSegment does; empty when there are none.
QString restQuery(const QList<QPair<QString, QString>> &items);

// Percent-encodes what may not stand raw in a URL (blanks, quotes, "#", braces,
// control and non-ASCII characters) and leaves reserved characters and "%" alone.
// A path made by restPath or a query made by restQuery comes out unchanged.
QByteArray encodeUrlText(const QString &text);

} // namespace kelvara
