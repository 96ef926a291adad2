-- wrk: "authenticate" with a stored token. Every answer carries the user's next token (the
-- previous one is retired), so each thread keeps a queue of live tokens: a request takes one,
-- its answer gives the next one back. The tokens come from the file in BRINDLE_TOKENS, made
-- by run_wrk.sh, at least as many per thread as connections.

local tokens = {}
local threads = {}
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("id", counter)
  table.insert(threads, thread)
end

function init(args)
  local file = assert(io.open(os.getenv("BRINDLE_TOKENS"), "r"))
  local all = {}
  for line in file:lines() do table.insert(all, line) end
  file:close()
  local threadCount = tonumber(os.getenv("BRINDLE_WRK_THREADS"))
  -- This thread's share: every threadCount-th line.
  for i = id, #all, threadCount do table.insert(tokens, all[i]) end
  missing = 0
end

function request()
  local token = table.remove(tokens, 1)
  if token == nil then
    missing = missing + 1
    return wrk.format("POST", nil, {["Content-Type"] = "application/x-www-form-urlencoded"}, "")
  end
  return wrk.format("POST", nil, {["Content-Type"] = "application/x-www-form-urlencoded"},
                    "token=" .. token)
end

function response(status, headers, body)
  local token = body:match('"token":"(%x+)"')
  if token then table.insert(tokens, token) end
end

-- Requests sent without a token (the queue ran dry) count as errors: they were not the
-- authentication this measures.
function done(summary, latency, requests)
  local untokened = 0
  for _, thread in ipairs(threads) do untokened = untokened + (thread:get("missing") or 0) end
  io.write(string.format("RESULT %d %.0f %.0f %.0f %d\n", summary.requests,
    summary.requests / (summary.duration / 1e6), latency:percentile(50), latency:percentile(99),
    summary.errors.status + summary.errors.connect + summary.errors.read + summary.errors.write +
    summary.errors.timeout + untokened))
end
