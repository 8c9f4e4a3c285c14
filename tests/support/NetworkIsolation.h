#pragma once

namespace torvex::test
{

/** Whether this test program runs in a network namespace of its own, in
    which only loopback exists. Set up by the test main before anything else
    starts; false where the program may not create one (not root). A test
    that switches Link networking on must skip itself when this is false, so
    that no test ever announces itself on the machine's network. */
bool isNetworkIsolated();

/** Moves the calling process (still single-threaded) into a new network
    namespace with loopback up. Returns false when that is not allowed. */
bool isolateFromNetwork();

} // namespace torvex::test
