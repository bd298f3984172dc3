-- Micro-benchmark str concat: bench/run times N repetitions.
local N = 5000000
local a, b = "abc", "defgh"
local s
for i = 1, N do s = a .. b end
