#pragma once
// Runs work on a thread with a small stack, so a test shows that the work
// does not take a call per element of a long input.
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace kelvara::sql::test {

inline void runOnSmallStack(const std::function<void()> &work, std::size_t stackBytes = 128 * 1024)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t thread;
    auto *copy = new std::function<void()>(work);
    const int started = pthread_create(
        &thread, &attr,
        [](void *p) -> void * {
            auto *w = static_cast<std::function<void()> *>(p);
            (*w)();
            return nullptr;
        },
        copy);
    pthread_attr_destroy(&attr);
    if (started != 0) {
        delete copy;
        throw std::runtime_error("no thread for the small-stack run");
    }
    pthread_join(thread, nullptr);
    delete copy;
}

} // namespace kelvara::sql::test
