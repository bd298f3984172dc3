-- Micro-benchmark builtin call: bench/run times N repetitions.
local N = 5000000
local s = "abc"
local len = string.len
for i = 1, N do len(s) end
