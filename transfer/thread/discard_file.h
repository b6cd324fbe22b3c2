#pragma once
// The text file of a transfer's discarded documents: a JSON document file
// holding each discarded document's JSON text, flushed as soon as it is
// written, so the file can be fed back as the source of another transfer.
// Why each was discarded is told in the transfer's log.
#include <QFile>
#include <QString>
#include <string_view>

namespace kelvara {

class DiscardFile {
public:
    explicit DiscardFile(const QString &path) : file_(path) {}
    // Creates the file anew (an existing one is overwritten); false with errorMessage().
    bool open();
    // One document's JSON text, followed by CR LF.
    bool write(std::string_view documentText);
    void close() { file_.close(); }
    QString errorMessage() const { return error_; }
    QString path() const { return file_.fileName(); }

private:
    QFile file_;
    QString error_;
};

} // namespace kelvara
