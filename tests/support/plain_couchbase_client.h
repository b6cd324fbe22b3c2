#pragma once
// A plain memcached binary-protocol client for tests, written apart from
// Kelvara's own clients so that it checks them: it authenticates with SASL
// PLAIN on each data port of a Couchbase cluster and puts every key into the
// vbucket Couchbase clients hash it to (zlib's CRC-32, bits 16 to 30, modulo
// the number of vbuckets), asking the nodes in turn until one owns it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::test {

class PlainCouchbaseClient {
public:
    // vbuckets: the bucket's number of vbuckets; 0 for a server without them (vbucket 0 always).
    // With select, bucket and password are a user's of a 5.0 server, who
    // selects that bucket (SELECT_BUCKET, after HELLO with XERROR).
    PlainCouchbaseClient(std::vector<int> dataPorts, std::string bucket, std::string password, int vbuckets,
                         std::string select = {});
    ~PlainCouchbaseClient();
    PlainCouchbaseClient(const PlainCouchbaseClient &) = delete;
    PlainCouchbaseClient &operator=(const PlainCouchbaseClient &) = delete;

    static int vbucketOf(const std::string &key, int vbuckets);
    int vbucketOf(const std::string &key) const { return vbucketOf(key, vbuckets_); }

    struct Reply {
        uint16_t status = 0;
        std::string extras;
        std::string value; // the body after extras and key
        uint64_t cas = 0;
    };
    // One request carrying vbucket (and cas), sent to the node that owns it (the
    // first that does not answer NOT_MY_VBUCKET); throws when none does.
    Reply request(uint8_t opcode, int vbucket, const std::string &key, const std::string &extras = {},
                  const std::string &value = {}, uint64_t cas = 0);

    // The value under key in its own vbucket; nothing when there is none.
    std::optional<std::string> get(const std::string &key);
    // Stores value under key in its own vbucket (flags 0, no expiry); throws unless the node says so.
    void set(const std::string &key, const std::string &value);
    // The same with the flags and expiry given (memcached's: up to 30 days seconds from now, else a Unix time).
    void set(const std::string &key, const std::string &value, uint32_t flags, uint32_t expiry);
    // What GET_META tells of the document under key; nothing when the key never held one.
    struct Meta {
        bool deleted = false;
        uint32_t flags = 0;
        uint32_t expiry = 0; // a Unix time, 0 for never
        uint64_t cas = 0;
    };
    std::optional<Meta> meta(const std::string &key);
    // The flags a get answers for key; nothing when there is no document.
    std::optional<uint32_t> flags(const std::string &key);
    // Locks the document under key (GET_LOCKED) for seconds; its lock's CAS.
    uint64_t lock(const std::string &key, uint32_t seconds);
    // Ends that lock (UNLOCK_KEY); throws unless the node says so.
    void unlock(const std::string &key, uint64_t cas);
    // Every vbucket that holds a document under key, each asked on its owner.
    std::vector<int> vbucketsHolding(const std::string &key);

private:
    struct Node {
        int port = 0;
        int fd = -1;
    };
    int connected(Node &node);
    Reply exchange(int fd, const std::string &packet);

    std::vector<Node> nodes_;
    std::string bucket_, password_;
    int vbuckets_;
    std::string select_;
};

} // namespace kelvara::test
