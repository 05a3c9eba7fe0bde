#pragma once
// Process-wide flags that live as long as the process and are never stored.

#include <atomic>
#include <mutex>

namespace kivora_lib {

struct ProcessFlags {
    std::atomic<bool> unsaved_work{false};           // set_unsaved_state; read at an exit request
    std::atomic<bool> presence_stop_request{false};  // set at exit; read by the presence thread
    std::atomic<bool> last_presence_write_ok{false}; // written by the presence thread; cleared at exit
    std::mutex presence_started_lock;
    bool presence_started = false; // under presence_started_lock
};

ProcessFlags& process_flags();

} // namespace kivora_lib
