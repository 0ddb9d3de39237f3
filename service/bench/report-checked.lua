-- Usage reports that cycle through BENCH_FEEDS feeds, all checked already:
-- BENCH_FEED_BASE .. N .. ".xml" for N from 0.
local base = os.getenv("BENCH_FEED_BASE")
local feeds = tonumber(os.getenv("BENCH_FEEDS") or "1000")
local next_id = 0

function setup(thread)
    thread:set("id", next_id)
    next_id = next_id + 1
end

function init(args)
    count = 0
end

function request()
    count = count + 1
    local n = (id * 7919 + count) % feeds
    return wrk.format("GET", "/podcast/loginfo/loginfo.php?pod=" .. base .. n ..
        ".xml&titrenom=Bench%20feed%20" .. n)
end
