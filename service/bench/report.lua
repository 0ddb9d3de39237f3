-- Usage reports of distinct feeds: every request of every thread names a
-- feed no other request has named. Several wrks at once stay apart when each
-- has its own BENCH_RUN.
local threads = {}
local next_id = 0

function setup(thread)
    thread:set("id", next_id)
    next_id = next_id + 1
    table.insert(threads, thread)
end

function init(args)
    count = 0
end

local run = os.getenv("BENCH_RUN")
local prefix = run and (run .. "/") or ""

function request()
    count = count + 1
    return wrk.format("GET", "/podcast/loginfo/loginfo.php?pod=http://bench.test/" .. prefix .. id ..
        "/" .. count .. "/rss.xml&titrenom=Bench%20feed%20" .. count)
end
