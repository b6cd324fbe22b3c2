#pragma once
// SQL SELECT, UPDATE and DELETE statements to mongo shell commands (find,
// distinct, aggregate, updateMany, remove), as a pure function without any GUI.
#include <string>
#include <string_view>

namespace kelvara::sqltranslate {

struct Translation {
    std::string shellText; // empty when refused or when the input was blank
    std::string message;   // why the statement was refused; empty otherwise
    bool ok() const { return message.empty(); }
};

// Never throws.  Blank input gives an empty text and no message.  The text is
// UTF-8; quoted values pass through unchanged.
Translation convertSQLToMongo(std::string_view sql);

} // namespace kelvara::sqltranslate
