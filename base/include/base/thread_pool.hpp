#pragma once
// A small bounded pool of threads for blocking work.
//
// A fixed number of threads takes tasks from a queue of bounded length. submit() answers a future of
// the task's result as std::expected<T, E>. No exception ever leaves a task: a throwing task's future
// holds the error "<what> stopped unexpectedly: <exception text>", where <what> is the caller's name for
// the work (e.g. "the page scan"). Destruction (or shutdown()) stops taking new tasks, lets the queued
// ones finish, and joins every thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kivora_base {

// "<what> stopped unexpectedly: <text of the exception being handled>"; call inside a catch block.
std::string stopped_unexpectedly_text(std::string_view what, std::exception_ptr error);

namespace detail {
template <class R> struct TaskResult { using type = std::expected<R, std::string>; };
template <class T, class E> struct TaskResult<std::expected<T, E>> { using type = std::expected<T, E>; };
} // namespace detail

// What a task returning R gives: R itself when R is a std::expected, else std::expected<R, std::string>.
template <class F> using task_result_t = typename detail::TaskResult<std::invoke_result_t<F&>>::type;

// Runs f and turns any exception into the "... stopped unexpectedly: ..." error. The error type of the
// result must be constructible from std::string.
template <class F> task_result_t<F> run_guarded(std::string_view what, F& f) noexcept {
    using Result = task_result_t<F>;
    using Error = typename Result::error_type;
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            f();
            return Result{};
        } else {
            return Result(f());
        }
    } catch (...) {
        try {
            return Result(std::unexpect, Error(stopped_unexpectedly_text(what, std::current_exception())));
        } catch (...) {
            std::terminate(); // not even the error could be built (out of memory while reporting)
        }
    }
}

class ThreadPool {
public:
    // threads >= 1 and queue_capacity >= 1 (smaller values are raised to 1). Throws std::system_error
    // when a thread cannot be started; create() answers that as an error text instead.
    ThreadPool(std::size_t threads, std::size_t queue_capacity);
    static std::expected<std::unique_ptr<ThreadPool>, std::string> create(std::size_t threads,
                                                                          std::size_t queue_capacity);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues f, waiting while the queue is full. After shutdown the future is ready at once with the
    // error "<what> could not start: the worker pool is shut down".
    template <class F> std::future<task_result_t<F>> submit(F f, std::string what) {
        return enqueue(std::move(f), std::move(what), true).value();
    }

    // As submit, but answers nothing at once when the queue is full.
    template <class F> std::optional<std::future<task_result_t<F>>> try_submit(F f, std::string what) {
        return enqueue(std::move(f), std::move(what), false);
    }

    // Stops taking tasks, finishes the queued ones and joins the threads. Idempotent.
    void shutdown();

    std::size_t thread_count() const { return threads_.size(); }
    std::size_t queue_capacity() const { return capacity_; }

private:
    // Every job is a noexcept lambda (below); the type leaves noexcept out because clang 16 cannot
    // instantiate libstdc++ 12's move_only_function of a noexcept signature.
    using Job = std::move_only_function<void()>;

    template <class F>
    std::optional<std::future<task_result_t<F>>> enqueue(F f, std::string what, bool wait) {
        using Result = task_result_t<F>;
        using Error = typename Result::error_type;
        std::promise<Result> promise;
        std::future<Result> future = promise.get_future();
        {
            std::unique_lock lock(mutex_);
            if (wait)
                not_full_.wait(lock, [&] { return stopping_ || queue_.size() < capacity_; });
            else if (!stopping_ && queue_.size() >= capacity_)
                return std::nullopt;
            if (!stopping_) {
                queue_.push_back([f = std::move(f), what = std::move(what),
                                  promise = std::move(promise)]() mutable noexcept {
                    promise.set_value(run_guarded(what, f));
                });
                not_empty_.notify_one();
                return future;
            }
        }
        // Shut down: answer at once without running the task.
        promise.set_value(Result(std::unexpect, Error(refused_text(what))));
        return future;
    }

    static std::string refused_text(std::string_view what);
    void worker() noexcept;

    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace kivora_base
