#pragma once
// Texts in test failures as they read, not as gtest's dump of QString's bytes.
#include <QString>
#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
