#pragma once
// Styling of the query editors: keywords, strings, numbers and comments of
// JavaScript (mongo shell commands, map functions) or of SQL and CQL.
#include <QSyntaxHighlighter>

namespace kelvara::gui {

enum class CodeLanguage { JavaScript, Sql };

class CodeHighlighter : public QSyntaxHighlighter {
public:
    CodeHighlighter(QTextDocument *doc, CodeLanguage language);
    CodeLanguage language() const { return language_; }

protected:
    void highlightBlock(const QString &text) override;

private:
    CodeLanguage language_;
};

} // namespace kelvara::gui
