#include "base/thread_pool.hpp"

#include <algorithm>

namespace kivora_base {

std::string stopped_unexpectedly_text(std::string_view what, std::exception_ptr error) {
    std::string detail = "unknown error";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        detail = e.what();
    } catch (...) {
    }
    std::string out(what);
    out += " stopped unexpectedly: ";
    out += detail;
    return out;
}

ThreadPool::ThreadPool(std::size_t threads, std::size_t queue_capacity)
    : capacity_(std::max<std::size_t>(1, queue_capacity)) {
    threads = std::max<std::size_t>(1, threads);
    threads_.reserve(threads);
    try {
        for (std::size_t k = 0; k < threads; ++k)
            threads_.emplace_back([this] { worker(); });
    } catch (...) {
        shutdown();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    shutdown();
}

std::expected<std::unique_ptr<ThreadPool>, std::string> ThreadPool::create(std::size_t threads,
                                                                           std::size_t queue_capacity) {
    try {
        return std::make_unique<ThreadPool>(threads, queue_capacity);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("could not start the worker threads: ") + e.what());
    }
}

std::string ThreadPool::refused_text(std::string_view what) {
    std::string out(what);
    out += " could not start: the worker pool is shut down";
    return out;
}

void ThreadPool::shutdown() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

void ThreadPool::worker() noexcept {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            not_empty_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return; // stopping and drained
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        not_full_.notify_one();
        job();
    }
}

} // namespace kivora_base
