#include "framework/runtime.h"

#include "framework/log.h"

#include <atomic>
#include <deque>
#include <exception>
#include <thread>

namespace fw {

namespace {

std::atomic<std::size_t> g_busy { 0 };

void run_guarded(const std::function<void()>& fn)
{
    // A task that throws must not take the worker (or the process) with it.
    try {
        fn();
    } catch (const std::exception& e) {
        log::error("runtime", "a task failed: {}", e.what());
    } catch (...) {
        log::error("runtime", "a task failed");
    }
    g_busy.fetch_sub(1);
}

// Two workers, started on first use.
class TaskPool {
public:
    void push(std::function<void()> fn)
    {
        g_busy.fetch_add(1);
        {
            std::lock_guard g(m_lock);
            m_queue.push_back(std::move(fn));
            if (!m_started) {
                m_started = true;
                for (int i = 0; i < 2; ++i)
                    std::thread([this] { work(); }).detach();
            }
        }
        m_cv.notify_one();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_lock);
                m_cv.wait(lock, [&] { return !m_queue.empty(); });
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            run_guarded(fn);
        }
    }

    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
    bool m_started = false;
};

// Grows with demand; a thread idle for IDLE_TIMEOUT ends, so an idle app holds no
// blocking threads for long and none of them wakes up more than once.
class BlockingPool {
public:
    static constexpr auto IDLE_TIMEOUT = std::chrono::seconds(10);

    void push(std::function<void()> fn)
    {
        g_busy.fetch_add(1);
        bool spawn = false;
        {
            std::lock_guard g(m_lock);
            m_queue.push_back(std::move(fn));
            if (m_idle < m_queue.size()) {
                spawn = true;
                ++m_threads;
            }
        }
        if (spawn)
            std::thread([this] { work(); }).detach();
        else
            m_cv.notify_one();
    }

private:
    void work()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            if (m_queue.empty()) {
                ++m_idle;
                bool got = m_cv.wait_for(lock, IDLE_TIMEOUT, [&] { return !m_queue.empty(); });
                --m_idle;
                if (!got) {
                    --m_threads;
                    return;
                }
            }
            auto fn = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            run_guarded(fn);
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_idle = 0;
    std::size_t m_threads = 0;
};

// The state writes under way: counted from the moment one is spawned until it has ended.
class StateWrites {
public:
    void started()
    {
        std::lock_guard g(m_lock);
        ++m_running;
    }
    void ended()
    {
        {
            std::lock_guard g(m_lock);
            --m_running;
        }
        m_cv.notify_all();
    }
    std::size_t finish(std::chrono::milliseconds bound)
    {
        std::unique_lock lock(m_lock);
        if (m_running == 0)
            return 0;
        log::info("runtime", "finishing {} state write(s) before the process ends", m_running);
        if (m_cv.wait_for(lock, bound, [&] { return m_running == 0; }))
            return 0;
        log::warn("runtime", "{} state write(s) not finished after {} ms; ending without them", m_running,
            bound.count());
        return m_running;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::size_t m_running = 0;
};

// Never destroyed: detached workers may still run while static objects go away at exit.
StateWrites& state_writes()
{
    static auto* writes = new StateWrites;
    return *writes;
}
TaskPool& task_pool()
{
    static auto* pool = new TaskPool;
    return *pool;
}
BlockingPool& blocking_pool()
{
    static auto* pool = new BlockingPool;
    return *pool;
}

} // namespace

void spawn_task(std::function<void()> fn)
{
    task_pool().push(std::move(fn));
}

void spawn_blocking(std::function<void()> fn)
{
    blocking_pool().push(std::move(fn));
}

std::size_t runtime_busy()
{
    return g_busy.load();
}

void spawn_state_write(std::function<void()> fn)
{
    // Ends the count also when the task throws, or is dropped unrun.
    struct Running {
        Running() { state_writes().started(); }
        ~Running() { state_writes().ended(); }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    };
    auto running = std::make_shared<Running>();
    spawn_blocking([running = std::move(running), fn = std::move(fn)]() mutable {
        fn();
        running.reset();
    });
}

std::size_t finish_state_writes(std::chrono::milliseconds bound)
{
    return state_writes().finish(bound);
}

} // namespace fw
