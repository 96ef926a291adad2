-- wrk: one machine-readable line: requests, requests per second, p50 and p99 in microseconds,
-- errors (non-2xx answers included).
function done(summary, latency, requests)
  io.write(string.format("RESULT %d %.0f %.0f %.0f %d\n", summary.requests,
    summary.requests / (summary.duration / 1e6), latency:percentile(50), latency:percentile(99),
    summary.errors.status + summary.errors.connect + summary.errors.read + summary.errors.write +
    summary.errors.timeout))
end
