// Byte streams as a memcached or Couchbase data port (or anything listening
// there) may answer: every reply is read whole, refused as broken or found cut
// short, never a crash, a hang or memory the bytes never asked for.  Stat
// replies stop at their cap; server lists from a configuration parse too.
#include "common/couchbase/couchbase_client.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace kelvara;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool stats = data[0] & 1;
    const std::string stream(reinterpret_cast<const char *>(data + 1), size - 1);
    std::size_t at = 0;
    const auto read = [&](std::size_t n) {
        if (n > stream.size() - at)
            throw TcpError("Connection closed by the server");
        std::string out = stream.substr(at, n);
        at += n;
        return out;
    };
    Tcbcom response;
    QStringList entries;
    try {
        while (at < stream.size()) {
            readMemcachedReply(read, response, stats ? &entries : nullptr);
            if (entries.size() > kMaxMemcachedStatEntries)
                std::abort();
            (void)Tcouchbaseclient::Dump(&response);
            entries.clear();
        }
    } catch (const TcpError &) {
    }

    Tcouchbaseclient client;
    client.LoadServerList(QByteArray(stream.data(), qsizetype(stream.size())));
    QStringList listed;
    client.GetServerList(listed);
    return 0;
}
