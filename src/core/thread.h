#pragma once

#include <pthread.h>

namespace quarvel {

// Base of the long-lived worker threads (loaders, device workers, detector and matcher threads).
// Subclasses override run(). The owner stops the work and calls join() before destroying the
// object; start, join and detach are called from the owner's thread only.
class Thread {
public:
    Thread() = default;
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual void run() {}

    // Detaches a thread still attached, then starts a new one calling run(). A failure is
    // written to the standard error stream and leaves no thread attached.
    void start();
    void join();
    void detach();
    bool isAttached() const { return handle != 0; }

    static void sleep(int milliseconds);

    // 0 while no thread is attached.
    pthread_t handle = 0;

private:
    static void* entry(void* self);
};

}  // namespace quarvel
