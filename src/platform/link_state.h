// The link state of network devices as the system reports it: whether a
// device is up and has carrier, and a handle that tells when that may have
// changed.
#pragma once
#include <string>

#include "platform/wait.h"

namespace norvane {

// A handle signalled when the link state of some device may have changed
// (Linux: a netlink socket joined to the link group), or kNoWaitHandle where
// the system gives none; the states are then asked for now and then.
WaitHandle OpenLinkStateWatch();
// Reads away what signalled the handle.
void DrainLinkStateWatch(WaitHandle watch);
void CloseLinkStateWatch(WaitHandle watch);

// 1 when the capture device's link is up, 0 when it is down, -1 when the
// system does not say (no such device, or a device it cannot ask about).
int DeviceLinkState(const std::string& captureDevice);

}  // namespace norvane
