-- Micro-benchmark generator next: bench/run times N repetitions.
local N = 1000000
local g = coroutine.wrap(function() while true do coroutine.yield(1) end end)
for i = 1, N do g() end
