#pragma once
// HBase values as text: what a grid cell or a document shows for stored
// bytes, and the bytes such a text stands for, so a value read and written
// back through a window or a file comes back byte for byte.
#include "common/core/text_encoding.h"

#include <QString>
#include <string>
#include <string_view>

namespace kelvara::hbase {

// The grid text of stored bytes: the text in the connection's encoding, or
// "&base64;" and the Base64 of the bytes when that text would not give the
// same bytes back (control characters, bytes the encoding cannot read, a text
// that itself begins with "&base64;").
QString hbaseCellText(std::string_view bytes, const TextEncoding &encoding);
// The bytes a grid text stands for: the decoded payload of a text beginning
// with "&base64;" (any case), else the text in the encoding.  Throws
// TextEncodingError for a character the encoding cannot write.
std::string hbaseCellBytes(const QString &text, const TextEncoding &encoding);

} // namespace kelvara::hbase
