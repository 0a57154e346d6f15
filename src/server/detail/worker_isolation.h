#pragma once

#include <vector>

namespace frontserver::server::detail {

// What a worker thread can take for itself of the kernel state threads share by default. Each
// shared object has a lock or a reference count that every request on every CPU touches; a
// worker alone keeps them in its own CPU's cache. Both are only faster, never needed: a worker
// whose call fails goes on with the shared state.

// Gives the calling thread a descriptor table of its own, holding only the standard streams and
// the descriptors in keep; other threads' descriptors are no longer reachable from it, nor its
// from them.
//
// Threads sharing one table share its lock and counters: each open, accept and close takes the
// table's lock, and each call on a descriptor takes a reference on it that a thread alone need
// not. Workers on several CPUs pay that on every request, several percent of a request that
// serves a small file. False (errno set) when the system refused.
bool takePrivateDescriptorTable(std::vector<int> keep);

// Gives the calling thread a copy of the process's credentials, with the same values. Every
// open file holds a reference on the credentials of the thread that opened it, taken at the open
// and dropped at the close: shared credentials make that count bounce between the workers' CPUs
// on every file served. False (errno set) when the system refused.
bool takePrivateCredentials();

}  // namespace frontserver::server::detail
