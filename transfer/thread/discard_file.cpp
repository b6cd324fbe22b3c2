#include "transfer/thread/discard_file.h"

namespace kelvara {

bool DiscardFile::open()
{
    if (file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return true;
    error_ = QStringLiteral("Unable to create file %1: %2").arg(file_.fileName(), file_.errorString());
    return false;
}

bool DiscardFile::write(const QString &entry)
{
    if (entry.trimmed().isEmpty())
        return true;
    const QByteArray bytes = (entry + QStringLiteral("\r\n")).toUtf8();
    if (!file_.isOpen() || file_.write(bytes) != bytes.size() || !file_.flush()) {
        error_ = QStringLiteral("Unable to write file %1: %2").arg(file_.fileName(), file_.errorString());
        return false;
    }
    return true;
}

} // namespace kelvara
