/*
 * Colours source text one line at a time, in two passes that share the line's formats. Regular
 * expressions first mark keywords, numbers and strings; then a character scan finds comments and
 * paints over whatever the first pass left there. The scan tracks quotes itself, so a comment mark
 * inside a string does not start a comment. An unclosed block comment reaches the following line
 * through the block state, which highlightBlock reads back as previousBlockState.
 */
#include "common/gui/code_highlighter.h"

#include <QRegularExpression>

namespace kelvara::gui {

namespace {
// Block states: inside a /* */ comment, carried from one line to the next.
constexpr int kInComment = 1;

// The expressions are static, so they are compiled once and not for every line, and the returned
// reference stays valid. SQL words match in any case, JavaScript words only as written.
const QRegularExpression &keywordsOf(CodeLanguage language)
{
    static const QRegularExpression js(QStringLiteral(
        R"(\b(?:var|let|const|function|return|if|else|for|while|do|break|continue|new|delete|typeof|instanceof|in|of|)"
        R"(switch|case|default|try|catch|finally|throw|this|true|false|null|undefined|emit|db)\b)"));
    static const QRegularExpression sql(
        QStringLiteral(R"(\b(?:select|from|where|and|or|not|in|like|is|null|insert|into|values|update|set|delete|)"
                       R"(create|alter|drop|truncate|table|keyspace|columnfamily|with|primary|key|order|by|group|)"
                       R"(limit|asc|desc|count|distinct|as|use|if|exists|between|true|false|allow|filtering)\b)"),
        QRegularExpression::CaseInsensitiveOption);
    return language == CodeLanguage::JavaScript ? js : sql;
}
} // namespace

CodeHighlighter::CodeHighlighter(QTextDocument *doc, CodeLanguage language) : QSyntaxHighlighter(doc), language_(language) {}

void CodeHighlighter::highlightBlock(const QString &text)
{
    static const QRegularExpression number(QStringLiteral(R"(\b\d+(?:\.\d+)?(?:[eE][+-]?\d+)?\b)"));
    static const QRegularExpression jsString(QStringLiteral(R"("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')"));
    static const QRegularExpression sqlString(QStringLiteral(R"('(?:[^']|'')*')"));
    QTextCharFormat keyword, str, num, comment;
    keyword.setForeground(QColor(0, 0, 180));
    keyword.setFontWeight(QFont::Bold);
    str.setForeground(QColor(163, 21, 21));
    num.setForeground(QColor(9, 134, 88));
    comment.setForeground(QColor(0, 128, 0));
    comment.setFontItalic(true);
    auto apply = [&](const QRegularExpression &re, const QTextCharFormat &f) {
        for (auto it = re.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            setFormat(int(m.capturedStart()), int(m.capturedLength()), f);
        }
    };
    // The order matters, since a later setFormat replaces an earlier one: in "if 5" within quotes,
    // the keyword and number colours give way to the string colour.
    apply(keywordsOf(language_), keyword);
    apply(number, num);
    apply(language_ == CodeLanguage::JavaScript ? jsString : sqlString, str);

    // Line comments ("//" or "--") and block comments, outside strings.
    const QString line = language_ == CodeLanguage::JavaScript ? QStringLiteral("//") : QStringLiteral("--");
    // Starts from "no open comment"; only the unclosed case below changes it. The first line has a
    // previous state of -1, so it starts outside a comment.
    setCurrentBlockState(0);
    int i = 0;
    bool inComment = previousBlockState() == kInComment;
    // Holds the quote character that opened the current string, or null outside strings. It is
    // local, so an unclosed string does not run on into the next line.
    QChar quote;
    while (i < text.size()) {
        if (inComment) {
            const int end = text.indexOf(QStringLiteral("*/"), i);
            const int stop = end < 0 ? int(text.size()) : end + 2;
            setFormat(i, stop - i, comment);
            if (end < 0) {
                setCurrentBlockState(kInComment);
                return;
            }
            inComment = false;
            i = stop;
            continue;
        }
        const QChar c = text.at(i);
        if (!quote.isNull()) {
            // Skips the escaped character, so \" does not end a JavaScript string. SQL needs no
            // such step: a doubled quote closes the string and reopens it at once.
            if (c == QLatin1Char('\\') && language_ == CodeLanguage::JavaScript) ++i;
            else if (c == quote) quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (text.mid(i, 2) == line) {
            setFormat(i, int(text.size()) - i, comment);
            return;
        } else if (text.mid(i, 2) == QLatin1String("/*")) {
            // The position stays on the slash, so the comment format also covers the opening mark.
            inComment = true;
            continue;
        }
        ++i;
    }
}

} // namespace kelvara::gui
