#include "platform/host/memory.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "platform/host/terminal.h"
#include "platform/posix/posix.h"

namespace host {

namespace {

constexpr size_t reserve_bytes = 1 << 20;
// More than the deepest walk, its sorts and an unwinding ever take.
constexpr size_t stack_bytes = 512 << 10;
constexpr size_t page_bytes = 4096;

struct OutOfMemory {
    const char* program = nullptr;
    std::function<void(const std::string&)> end;
    void* reserve = nullptr;
    std::terminate_handler runtime_handler = nullptr;
    bool installed = false;
    std::atomic<bool> ending = false;
    // The machine and its screen are the run's thread's: another thread
    // that runs out ends the process with the bare line alone.
    std::thread::id run_thread;
};
OutOfMemory out_of_memory;

bool ended_by_no_memory() {
    try {
        if (std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
    }
    return false;
}

// No memory even for the ending: the line from what is at hand.
[[noreturn]] void end_bare() {
    restore_terminal();
    const char* words = ": out of memory\n";
    posix::write_all(STDERR_FILENO, out_of_memory.program, std::strlen(out_of_memory.program));
    posix::write_all(STDERR_FILENO, words, std::strlen(words));
    _exit(posix::refused_code);
}

[[noreturn]] void on_terminate() {
    if (out_of_memory.ending.load()) end_bare();
    if (!ended_by_no_memory()) {
        out_of_memory.runtime_handler();  // its words for any other exception
        std::abort();
    }
    if (out_of_memory.ending.exchange(true) || std::this_thread::get_id() != out_of_memory.run_thread) end_bare();
    std::free(out_of_memory.reserve);
    out_of_memory.reserve = nullptr;
    out_of_memory.end(std::string(out_of_memory.program) + ": out of memory");
    end_bare();  // end never returns
}

[[gnu::noinline]] void touch_stack() {
    char pages[stack_bytes];
    volatile char* page = pages;
    for (size_t at = 0; at < stack_bytes; at += page_bytes) page[at] = 0;
}

// Under a limit on the address space (ulimit -v), a stack that must grow
// when none is left ends the process by SIGSEGV. The stack the run needs is
// taken at the start, so that running out later is a failed allocation,
// which ends with a line; a stack that cannot be had even now ends the
// same way, from a stack of its own.
void take_stack() {
    static char own_stack[64 << 10];
    stack_t own{}, before{};
    own.ss_sp = own_stack;
    own.ss_size = sizeof own_stack;
    struct sigaction refused {
    }, was{};
    refused.sa_handler = [](int) { end_bare(); };
    refused.sa_flags = SA_ONSTACK;
    sigaltstack(&own, &before);
    sigaction(SIGSEGV, &refused, &was);
    touch_stack();
    sigaction(SIGSEGV, &was, nullptr);
    sigaltstack(&before, nullptr);
}

}  // namespace

void end_when_out_of_memory(const char* program, std::function<void(const std::string& message)> end) {
    out_of_memory.program = program;
    out_of_memory.end = std::move(end);
    if (out_of_memory.installed) return;
    out_of_memory.installed = true;
    out_of_memory.run_thread = std::this_thread::get_id();
    take_stack();
    out_of_memory.reserve = std::malloc(reserve_bytes);
    out_of_memory.runtime_handler = std::set_terminate(on_terminate);
}

}  // namespace host
