// The status view's counters and gauges for monitoring systems, in the
// Prometheus text exposition format (version 0.0.4). Nothing here changes
// the router.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

struct Router;

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// Every family with its HELP and TYPE lines: per circuit, per adjacency, and
// the node's own. startedAt is the clock's time at start-up.
std::string MetricsText(const Router& r, int64_t startedAt);

// text as a quoted label value: backslash, double quote and line feed
// escaped, and bytes beyond ASCII (names from the configuration may hold any
// byte, the format wants UTF-8) shown as '?'.
std::string QuotedLabelValue(std::string_view text);

}  // namespace norvane
