#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>

namespace quarvel {

// The channel between producer and consumer threads: first in, first out, with an optional
// capacity (0 = unbounded), an end-of-stream mark and a stored failure. A thread that fails
// stores its exception in every queue it uses (setError from its catch-all); from then on every
// push, pop and close on the queue raises that same exception, so the failure reaches every
// thread of the pipeline and none waits for ever. Shared by std::shared_ptr or held as a member
// of the object that joins the threads; not copyable.
template <class T>
class BlockingQueue {
public:
    explicit BlockingQueue(size_t capacity = 0) : capacity_(capacity) {}
    BlockingQueue(const BlockingQueue&) = delete;
    BlockingQueue& operator=(const BlockingQueue&) = delete;

    // Waits for room when the queue is full.
    void push(const T& item) {
        std::unique_lock<std::mutex> lock(mutex_);
        raiseLocked();
        while (capacity_ != 0 && items_.size() >= capacity_) {
            not_full_.wait(lock);
            raiseLocked();
        }
        items_.push_back(item);
        lock.unlock();
        not_empty_.notify_one();
    }

    // The oldest item; false once the queue is closed and empty. A stored failure wins over
    // waiting items.
    bool pop(T& item) {
        std::unique_lock<std::mutex> lock(mutex_);
        raiseLocked();
        for (;;) {
            if (!items_.empty()) {
                item = items_.front();
                items_.pop_front();
                not_full_.notify_one();
                return true;
            }
            if (closed_) return false;
            not_empty_.wait(lock);
            raiseLocked();
        }
    }

    // End of stream; raises the stored failure instead when there is one.
    void close() {
        std::unique_lock<std::mutex> lock(mutex_);
        raiseLocked();
        closed_ = true;
        lock.unlock();
        not_empty_.notify_all();
    }

    // The same mark for scope guards: never raises, does nothing on a closed or failed queue.
    void closeQuietly() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (closed_ || error_) return;
        closed_ = true;
        lock.unlock();
        not_empty_.notify_all();
    }

    // Only inside an exception handler: keeps the exception being handled unless one is stored,
    // and wakes every waiting thread.
    void setError() { setError(std::current_exception()); }

    // The same for an exception held as a value, such as an owner stopping its stage from outside
    // any handler (std::make_exception_ptr(aborted())).
    void setError(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (error_ || !error) return;
        error_ = std::move(error);
        not_empty_.notify_all();
        not_full_.notify_all();
    }

    bool hasError() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<bool>(error_);
    }

    // For the owner after its threads have been joined.
    void rethrowError() const {
        std::exception_ptr error;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            error = error_;
        }
        if (error) std::rethrow_exception(error);
    }

private:
    void raiseLocked() const {
        if (error_) std::rethrow_exception(error_);
    }

    std::deque<T> items_;
    mutable std::mutex mutex_;
    size_t capacity_;
    std::exception_ptr error_;
    bool closed_ = false;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
};

}  // namespace quarvel
