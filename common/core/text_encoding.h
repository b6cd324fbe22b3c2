#pragma once
// The text encodings a Cassandra or HBase connection may name, and the
// encoding used for JSON files.  The same object encodes and decodes, so
// texts round-trip through a connection.
#include "common/core/connection_config.h"

#include <QString>
#include <string>
#include <stdexcept>
#include <string_view>

namespace kelvara {

class TextEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TextEncoding {
public:
    enum class Kind { Utf8, OperatingSystemDefault, EightBit, Ascii, Utf7, Utf16BE, Utf16LE };

    TextEncoding() = default; // UTF-8
    explicit TextEncoding(Kind k) : kind_(k) {}

    // "Default", "Operating System Default", "8 Bit", "ASCII", "UTF7", "UTF8",
    // "UTF16BE", "UTF16LE"; "Default", an empty or unknown name give UTF-8.
    static TextEncoding fromName(const QString &name);

    Kind kind() const { return kind_; }
    QString name() const;
    // One byte per character ("8 Bit", "ASCII").
    bool isSingleByte() const { return kind_ == Kind::EightBit || kind_ == Kind::Ascii; }

    // Throws TextEncodingError when the text holds a character the encoding
    // cannot write (ASCII and 8-bit), so no text is stored changed without a word.
    std::string encode(const QString &text) const;
    // As encode, with such characters written as '?' (for comparisons only).
    std::string encodeLossy(const QString &text) const;
    // Bytes that are not valid in the encoding become U+FFFD.
    QString decode(std::string_view bytes) const;

    bool operator==(const TextEncoding &o) const { return kind_ == o.kind_; }

private:
    std::string encodeBytes(const QString &text, bool strict) const;
    Kind kind_ = Kind::Utf8;
};

// The "encoding" of a connection configuration; UTF-8 when it has none (or not
// as a text) or names no known encoding.
TextEncoding getTextEncoding(const ConnectionConfig &config);
// The same from a configuration text; UTF-8 also when it is blank or no JSON object.
TextEncoding getTextEncoding(const QString &connConfig);

} // namespace kelvara
