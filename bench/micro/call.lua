-- Micro-benchmark call: bench/run times N repetitions.
local N = 5000000
local function f(x) return x end
for i = 1, N do f(i) end
