#pragma once
// The sockets of one MongoDB client, made by us instead of the driver so that
// another thread can interrupt a call blocked on them.  Private to
// mongo_client.cpp.
#include <mongoc/mongoc.h>

#include <memory>
#include <mutex>

namespace kelvara::mongo {

class StreamInterrupter {
public:
    StreamInterrupter();
    ~StreamInterrupter();
    StreamInterrupter(const StreamInterrupter &) = delete;
    StreamInterrupter &operator=(const StreamInterrupter &) = delete;

    // From any thread: every stream made so far fails at once and for good (a
    // call waiting on one ends with a network error); streams made later work.
    void interrupt();
    // From any thread: every stream made so far fails at once, and so does every
    // stream made until reopen() (its driver client is going away).
    void close();
    void reopen();

    // The driver's stream initiator (mongoc_client_set_stream_initiator with
    // this object as user data): a TCP or Unix socket, no TLS, connected within
    // the URI's connect time-out, buffered as the driver's own are.
    static mongoc_stream_t *initiate(const mongoc_uri_t *uri, const mongoc_host_list_t *host, void *self,
                                     bson_error_t *error);

    struct Epoch;

private:
    std::shared_ptr<Epoch> current();

    std::mutex lock_;
    std::shared_ptr<Epoch> epoch_;
    bool closed_ = false;
};

} // namespace kelvara::mongo
