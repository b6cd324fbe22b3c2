// Query editor styling: keywords, strings and comments are told apart, and a
// block comment carries over to the next lines.
#include "common/gui/code_highlighter.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

using namespace kelvara::gui;

namespace {
// The colour the highlighter gave the character at pos of a line.
QColor colourAt(const QTextDocument &doc, int line, int pos)
{
    const QTextBlock b = doc.findBlockByNumber(line);
    for (const QTextLayout::FormatRange &r : b.layout()->formats())
        if (pos >= r.start && pos < r.start + r.length) return r.format.foreground().color();
    return {};
}
} // namespace

TEST(CodeHighlighter, JavaScriptCommentsStringsAndKeywords)
{
    QTextDocument doc;
    CodeHighlighter h(&doc, CodeLanguage::JavaScript);
    doc.setPlainText(QStringLiteral("function(doc) { emit(\"a // b\", 1); } // note\n/* one\ntwo */ var x;"));
    h.rehighlight();
    const QColor keyword = colourAt(doc, 0, 0);
    const QColor comment = colourAt(doc, 0, 40);
    EXPECT_TRUE(keyword.isValid());
    EXPECT_TRUE(comment.isValid());
    EXPECT_NE(keyword, comment);
    EXPECT_NE(colourAt(doc, 0, 23), comment); // "//" inside a string is no comment
    EXPECT_EQ(colourAt(doc, 2, 0), comment);  // the block comment goes on
    EXPECT_EQ(colourAt(doc, 2, 7), keyword);  // "var" after it ends
}

TEST(CodeHighlighter, SqlKeywordsInAnyCaseAndDashComments)
{
    QTextDocument doc;
    CodeHighlighter h(&doc, CodeLanguage::Sql);
    doc.setPlainText(QStringLiteral("SELECT * from ks.t where a = 'x -- y' -- end"));
    h.rehighlight();
    const QColor keyword = colourAt(doc, 0, 0);
    EXPECT_TRUE(keyword.isValid());
    EXPECT_EQ(colourAt(doc, 0, 9), keyword);
    const QColor comment = colourAt(doc, 0, 40);
    EXPECT_TRUE(comment.isValid());
    EXPECT_NE(colourAt(doc, 0, 32), comment);
}
