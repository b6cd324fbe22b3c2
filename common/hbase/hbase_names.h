#pragma once
// HBase column names ("family:qualifier"), grid band look-ups and the
// scanner filter text the HBase window and the transfer share.
#include "common/core/text_encoding.h"

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace kelvara::hbase {

struct HBaseColumnName {
    QString family;
    QString qualifier;
};

// Splits at the first ":" and trims both parts; a name without ":" is its own
// family, and an empty qualifier becomes the family name ("cf:" and "cf" give cf, cf).
HBaseColumnName splitHBaseColumn(const QString &column);

// The family name of a column descriptor as the server sends it ("cf:"):
// decoded with the connection's encoding and every ":" removed.
QString familyFromDescriptorName(const std::string &name, const TextEncoding &encoding);

// Outside quoted values, line breaks become blanks and the filter language's
// operator words standing between blanks are written in upper case; quoted
// values stay exactly as typed.  A blank text gives "".
QString normalizeHBaseFilter(const QString &filter);

// One column of a banded grid: its band's caption and its own caption.
struct GridBandColumn {
    QString band;
    QString caption;
};

// Index of the band with that caption (any case), -1 when none.
int getBandByCaption(const QStringList &bandCaptions, const QString &caption);
// Index of the first column with that caption (any case) in the band with that
// caption (any case), -1 when none.
int getBandColIndex(const std::vector<GridBandColumn> &columns, const QString &bandCaption,
                    const QString &columnCaption);

} // namespace kelvara::hbase
