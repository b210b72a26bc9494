// The global allocation functions of the out-of-memory test binary, every form of them (plain,
// array, aligned, nothrow): each counts the blocks it hands out, and the n-th allocation after
// arming fails with std::bad_alloc (or nullptr for the nothrow forms).
#pragma once

#include <atomic>

namespace counting_allocator {

extern std::atomic<long> g_live;             // blocks allocated and not yet freed
extern std::atomic<long> g_countdown;        // the allocation that fails (counted down); 0: none
extern std::atomic<bool> g_failed;           // set when an armed failure happened
extern std::atomic<long> g_alignedFailures;  // armed failures of the aligned forms, in all

}  // namespace counting_allocator
