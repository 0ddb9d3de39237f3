#pragma once

// Tests' seam for the usage report: while allowed, feeds on loopback and
// other private hosts are reported too, so the window's tests can run their
// feeds and their directory service on 127.0.0.1. Application code never
// includes this header. Off unless a test turns it on.
void AllowPrivateFeedReportsForTesting(bool allow);
