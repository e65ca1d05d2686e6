#include "core/thread.h"

#include <cxxabi.h>
#include <unistd.h>

#include <exception>
#include <iostream>

namespace quarvel {

Thread::~Thread() {
    detach();
}

void Thread::start() {
    detach();
    pthread_t created = 0;
    const int error = pthread_create(&created, nullptr, &Thread::entry, this);
    if (error != 0) {
        std::cerr << "pthread_create failed: error = " << error << std::endl;
        handle = 0;
        return;
    }
    handle = created;
}

void Thread::join() {
    if (handle == 0) return;
    const int error = pthread_join(handle, nullptr);
    if (error != 0) std::cerr << "pthread_join failed: error = " << error << std::endl;
    handle = 0;
}

void Thread::detach() {
    if (handle == 0) return;
    const int error = pthread_detach(handle);
    if (error != 0) std::cerr << "pthread_detach failed: error = " << error << std::endl;
    handle = 0;
}

void Thread::sleep(int milliseconds) {
    if (milliseconds > 0) usleep(static_cast<useconds_t>(milliseconds) * 1000u);
}

void* Thread::entry(void* self) {
    try {
        static_cast<Thread*>(self)->run();
    } catch (const std::exception& e) {
        std::cerr << "Thread::run() failed: " << e.what() << std::endl;
    } catch (abi::__forced_unwind&) {
        // Thread cancellation unwinds with this; it must continue or the process aborts.
        throw;
    } catch (...) {
        // Anything else escaping a thread would terminate the whole program.
        std::cerr << "Thread::run() failed: Unexpected error" << std::endl;
    }
    return nullptr;
}

}  // namespace quarvel
