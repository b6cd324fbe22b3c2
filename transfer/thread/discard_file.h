#pragma once
// The text file of a transfer's discarded documents: each entry is the reason
// the target gave ("Load error: ...") followed by the document's indented JSON
// text, flushed as soon as it is written.
#include <QFile>
#include <QString>

namespace kelvara {

class DiscardFile {
public:
    explicit DiscardFile(const QString &path) : file_(path) {}
    // Creates the file anew (an existing one is overwritten); false with errorMessage().
    bool open();
    bool write(const QString &entry);
    void close() { file_.close(); }
    QString errorMessage() const { return error_; }
    QString path() const { return file_.fileName(); }

private:
    QFile file_;
    QString error_;
};

} // namespace kelvara
